import { t } from './i18n';
import type { Tag } from './types';

/** A title of only white space is no title: the service would store it as it came. */
export function blankTitle(title: string): boolean {
  return title.trim() === '';
}

/** Tag names compare without regard to case or surrounding spaces: "Tools" and " tools" are one tag. */
export function tagKey(name: string): string {
  return name.trim().toLocaleLowerCase();
}

/** The existing tag that already has this name, if any. */
export function tagNamed(tags: readonly Pick<Tag, 'title'>[], name: string): Pick<Tag, 'title'> | undefined {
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
