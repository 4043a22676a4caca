import { useMemo, useState } from 'preact/hooks';
import { ExportButton } from '../components/ExportButton';
import { LowStockSummary } from '../components/Stock';
import { ErrorMessage, Loading, Refusal } from '../components/ui';
import { useApp } from '../context';
import { useAction } from '../hooks';
import { t } from '../i18n';
import { blankTitle } from '../newThing';
import { TREE_INDENT_MAX, visibleRows } from '../places';
import { href } from '../router';
import type { PlaceTree } from '../types';

export const ROWS_STEP = 1000;

/**
 * The open part of the tree as one flat list, each row indented by its level: nested lists as deep
 * as the places would take the browser (and Preact) one call per level, and a phone has no room
 * for the indentation anyway. Rows below TREE_INDENT_MAX levels show their level's number instead.
 * At most `shown` rows are in the page (a browser takes many seconds over 100,000 of them); a
 * button adds the next ROWS_STEP.
 */
function TreeRows({ tree, open, toggle }: { tree: PlaceTree[]; open: Set<number>; toggle: (id: number) => void }) {
  const rows = useMemo(() => visibleRows(tree, open), [tree, open]);
  const [shown, setShown] = useState(ROWS_STEP);
  const more = Math.min(ROWS_STEP, rows.length - shown);
  return (
    <>
      <ul class="tree-rows">
        {rows.slice(0, shown).map(({ node: n, level, pos, of }) => {
          const kids = n.nested ?? [];
          const expanded = open.has(n.place.id);
          return (
            <li
              key={n.place.id}
              aria-level={level}
              aria-posinset={pos}
              aria-setsize={of}
              style={`--indent:${Math.min(level - 1, TREE_INDENT_MAX)}`}
            >
              <div class="tree-row">
                {kids.length > 0 ? (
                  <button
                    type="button"
                    class="toggle"
                    aria-expanded={expanded}
                    aria-label={t(expanded ? 'tree.collapse' : 'tree.expand', { title: n.place.title })}
                    onClick={() => toggle(n.place.id)}
                  >
                    <span aria-hidden="true">{expanded ? '▾' : '▸'}</span>
                  </button>
                ) : (
                  <span class="toggle-space" aria-hidden="true" />
                )}
                {level > TREE_INDENT_MAX + 1 && (
                  <span class="level muted small" aria-hidden="true">
                    {level}
                  </span>
                )}
                <a href={href({ name: 'place', id: n.place.id })}>{n.place.title}</a>
                {kids.length > 0 && <span class="muted small">{t('tree.inside', { n: kids.length })}</span>}
              </div>
            </li>
          );
        })}
      </ul>
      {more > 0 && (
        <button type="button" class="more" onClick={() => setShown(shown + ROWS_STEP)}>
          {t('tree.more', { n: more })}
        </button>
      )}
    </>
  );
}

const OPEN_KEY = 'nookery.open';

function loadOpen(): Set<number> {
  try {
    return new Set(JSON.parse(sessionStorage.getItem(OPEN_KEY) ?? '[]') as number[]);
  } catch {
    return new Set();
  }
}

export function Home() {
  const { api, tree, treeLoaded, index, treeError, reloadTree } = useApp();
  const [open, setOpen] = useState<Set<number>>(loadOpen);
  const [title, setTitle] = useState('');
  const add = useAction();
  const [refusal, setRefusal] = useState('');
  const setAndKeep = (s: Set<number>) => {
    setOpen(s);
    sessionStorage.setItem(OPEN_KEY, JSON.stringify([...s]));
  };
  const toggle = (id: number) => {
    const s = new Set(open);
    if (s.has(id)) s.delete(id);
    else s.add(id);
    setAndKeep(s);
  };
  return (
    <main id="main">
      <h1>{t('home.title')}</h1>
      <ErrorMessage error={treeError} onRetry={reloadTree} />
      <LowStockSummary />
      {!treeLoaded && !treeError ? (
        <Loading />
      ) : tree.length === 0 ? (
        !treeError && <p class="muted">{t('home.empty')}</p>
      ) : (
        <>
          <div class="row">
            <button type="button" onClick={() => setAndKeep(new Set(index.keys()))}>
              {t('tree.expandAll')}
            </button>
            <button type="button" onClick={() => setAndKeep(new Set())}>
              {t('tree.collapseAll')}
            </button>
          </div>
          <div class="card tree">
            <TreeRows tree={tree} open={open} toggle={toggle} />
          </div>
        </>
      )}
      <form
        class="card inline-form"
        onSubmit={async (e) => {
          e.preventDefault();
          setRefusal(blankTitle(title) ? t('place.titleBlank') : '');
          if (blankTitle(title)) return;
          if (await add.run(() => api.addPlace(title.trim(), null))) {
            setTitle('');
            await reloadTree();
          }
        }}
      >
        <label for="new-top-place">{t('home.addTop')}</label>
        <div class="row">
          <input id="new-top-place" required value={title} onInput={(e) => setTitle((e.currentTarget as HTMLInputElement).value)} />
          <button type="submit" class="primary" disabled={add.busy}>
            {t('common.add')}
          </button>
        </div>
        <Refusal text={refusal} />
        <ErrorMessage error={add.error} onRetry={add.retry} />
      </form>
      <section class="card">
        <h2>{t('home.tools')}</h2>
        <div class="row">
          <a class="button" href={href({ name: 'labels', ids: [] })}>
            {t('labels.title')}
          </a>
          <ExportButton />
          <a class="button" href={href({ name: 'import' })}>
            {t('import.title')}
          </a>
        </div>
      </section>
    </main>
  );
}
