import { t } from './i18n';
import type { Tag } from './types';

/** A title of only white space is no title: the service would store it as it came. */
export function blankTitle(title: string): boolean {
  return title.trim() === '';
}

/**
 * Tag names compare without regard to case, surrounding spaces or ё written as е: "Tools" and
 * " tools" are one tag, and so are «Ёлка» and «елка».
 */
export function tagKey(name: string): string {
  return name.trim().toLocaleLowerCase().replace(/ё/g, 'е');
}

/** The existing tag that already has this name, if any. */
export function tagNamed<T extends Pick<Tag, 'title'>>(tags: readonly T[], name: string): T | undefined {
  const key = tagKey(name);
  return tags.find((tg) => tagKey(tg.title) === key);
}

export type TagNameCheck = { ok: true; name: string } | { ok: false; reason: 'blank' } | { ok: false; reason: 'taken'; existing: string };

/** Whether a new tag may have this name, next to the tags there are and those about to be made. */
export function checkTagName(name: string, tags: readonly Pick<Tag, 'title'>[], pending: readonly string[] = []): TagNameCheck {
  if (blankTitle(name)) return { ok: false, reason: 'blank' };
  const taken =
    tagNamed(tags, name) ??
    tagNamed(
      pending.map((title) => ({ title })),
      name,
    );
  if (taken) return { ok: false, reason: 'taken', existing: taken.title };
  return { ok: true, name: name.trim() };
}

/** The sentence for a refused tag name; empty when it is accepted. */
export function tagRefusal(check: TagNameCheck): string {
  if (check.ok) return '';
  return check.reason === 'blank' ? t('tag.blank') : t('tag.taken', { name: check.existing });
}

/** What a sheet will attach: tags there are, by id, and names of tags to make with it. */
export interface TagChoice {
  chosen: ReadonlySet<number>;
  newTags: readonly string[];
}

/**
 * Takes the name typed into the tag box into the choice: the tag of that name when there is one
 * (it is then chosen), else a new tag, once. A blank name leaves the choice as it was.
 */
export function takeTagName(name: string, tags: readonly Pick<Tag, 'id' | 'title'>[], choice: TagChoice): TagChoice {
  if (blankTitle(name)) return choice;
  const existing = tagNamed(tags, name);
  if (existing) return choice.chosen.has(existing.id) ? choice : { ...choice, chosen: new Set([...choice.chosen, existing.id]) };
  if (
    tagNamed(
      choice.newTags.map((title) => ({ title })),
      name,
    )
  )
    return choice;
  return { ...choice, newTags: [...choice.newTags, name.trim()] };
}

/**
 * The tags a picker shows for the text typed: those whose name contains it (folded as tag names
 * compare), at most `limit`, the chosen ones always; `more` counts the matches left out and
 * `matched` all matches.
 */
export function tagsToShow<T extends Pick<Tag, 'id' | 'title'>>(
  tags: readonly T[],
  text: string,
  chosen: ReadonlySet<number>,
  limit: number,
): { items: T[]; more: number; matched: number } {
  const key = tagKey(text);
  const items: T[] = [];
  let more = 0;
  let matched = 0;
  for (const tg of tags) {
    const on = chosen.has(tg.id);
    const hit = key === '' || tagKey(tg.title).includes(key);
    if (hit) matched++;
    if (!on && !hit) continue;
    if (on || items.length < limit) items.push(tg);
    else more++;
  }
  return { items, more, matched };
}
