import { useMemo } from 'preact/hooks';
import { inBatches } from '../bulk';
import { useApp } from '../context';
import { getLang, t } from '../i18n';
import { useLoad, type Loaded } from '../hooks';
import { thingsByTag } from '../listView';
import { href } from '../router';
import type { ThingExt } from '../types';

/**
 * Every thing by the tags it carries. The listing of a top place holds its whole subtree with
 * each thing's tags, so one request per top place covers the household; the text search
 * carries no tags and would need one request per thing besides.
 */
export function useTaggedThings(): Loaded<Map<number, ThingExt[]>> {
  const { api, tree, treeLoaded } = useApp();
  // A key, not the array: a reloaded tree with the same top places reads nothing again.
  const tops = useMemo(() => tree.map((n) => n.place.id).join(','), [tree]);
  return useLoad(async () => {
    if (!treeLoaded) return new Map<number, ThingExt[]>();
    const lists = await inBatches(tops ? tops.split(',').map(Number) : [], (id) => api.placeThings(id));
    const all: ThingExt[] = [];
    for (const list of lists) {
      if (list.state === 'failed') throw list.error;
      if (list.state === 'done') all.push(...list.value);
    }
    return thingsByTag(all, getLang());
  }, [tops, treeLoaded]);
}

/** The things that carry one tag, as links; folded away once there are many. */
export function TagThings({ things: all }: { things: readonly ThingExt[] | undefined }) {
  const { deletions } = useApp();
  if (all === undefined) return null;
  // Not what is being deleted, nor what lies in a place being deleted.
  const things = all.filter((th) => !deletions.hidesThing(th));
  if (things.length === 0) return <p class="muted small tag-things">{t('tags.noThings')}</p>;
  const list = (
    <ul>
      {things.map((th) => (
        <li key={th.id}>
          <a href={href({ name: 'thing', id: th.id })}>{th.title}</a>
        </li>
      ))}
    </ul>
  );
  return (
    <details class="tag-things" open={things.length <= 5}>
      <summary>{t('tags.things', { n: things.length })}</summary>
      {list}
    </details>
  );
}
