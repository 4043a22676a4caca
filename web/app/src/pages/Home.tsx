import { useState } from 'preact/hooks';
import { ExportButton } from '../components/ExportButton';
import { ErrorMessage, Loading, Refusal } from '../components/ui';
import { useApp } from '../context';
import { useAction } from '../hooks';
import { t } from '../i18n';
import { blankTitle } from '../newThing';
import { href } from '../router';
import type { PlaceTree } from '../types';

function TreeNodes({ nodes, open, toggle, level }: { nodes: PlaceTree[]; open: Set<number>; toggle: (id: number) => void; level: number }) {
  return (
    <ul class={`tree-level level-${level}`}>
      {nodes.map((n) => {
        const kids = n.nested ?? [];
        const expanded = open.has(n.place.id);
        return (
          <li key={n.place.id}>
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
              <a href={href({ name: 'place', id: n.place.id })}>{n.place.title}</a>
              {kids.length > 0 && <span class="muted small">{t('tree.inside', { n: kids.length })}</span>}
            </div>
            {expanded && kids.length > 0 && <TreeNodes nodes={kids} open={open} toggle={toggle} level={level + 1} />}
          </li>
        );
      })}
    </ul>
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
            <TreeNodes nodes={tree} open={open} toggle={toggle} level={1} />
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
        </div>
      </section>
    </main>
  );
}
