import { useState } from 'preact/hooks';
import type { Loaded } from '../hooks';
import { t } from '../i18n';
import { tagsToShow, takeTagName, type TagChoice } from '../newThing';
import { tagColor, textOn } from '../tagColor';
import type { Tag } from '../types';
import { ErrorMessage, Refusal } from './ui';

/** Chips shown while nothing is typed; typing finds the others. */
export const TAG_CHIPS = 24;

/**
 * The tags of a sheet: one box finds a tag by part of its name as the user types, and Add
 * (or Enter) takes the name typed: the tag of that name when there is one, else a new tag.
 * What is still in the box when the sheet is sent is taken the same way by the sheet.
 */
export function TagPicker(props: {
  id: string;
  legend: string;
  tags: Loaded<Tag[]>;
  choice: TagChoice;
  onChoice: (c: TagChoice) => void;
  text: string;
  onText: (s: string) => void;
}) {
  const [refusal, setRefusal] = useState('');
  const all = props.tags.data ?? [];
  const { chosen, newTags } = props.choice;
  const shown = tagsToShow(all, props.text, chosen, TAG_CHIPS);
  const typed = props.text.trim() !== '';
  const take = () => {
    if (!typed) {
      setRefusal(t('tag.blank'));
      return;
    }
    setRefusal('');
    props.onChoice(takeTagName(props.text, all, props.choice));
    props.onText('');
  };
  const toggle = (id: number) => {
    const s = new Set(chosen);
    if (s.has(id)) s.delete(id);
    else s.add(id);
    props.onChoice({ chosen: s, newTags });
  };
  return (
    <fieldset class="sheet-tags">
      <legend>{props.legend}</legend>
      <ErrorMessage error={props.tags.error} onRetry={props.tags.reload} />
      <label for={props.id}>{t('thing.newTag')}</label>
      <div class="row">
        <input
          id={props.id}
          value={props.text}
          enterKeyHint="enter"
          autocomplete="off"
          aria-describedby={`${props.id}-hint`}
          onInput={(e) => {
            props.onText((e.currentTarget as HTMLInputElement).value);
            setRefusal('');
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              take();
            }
          }}
        />
        <button type="button" onClick={take}>
          {t('thing.sheetAddTag')}
        </button>
      </div>
      <p class="muted small" id={`${props.id}-hint`}>
        {t('tag.pickHint')}
      </p>
      <Refusal text={refusal} />
      <div class="chips" role="group" aria-label={props.legend}>
        {shown.items.map((tg) => {
          const on = chosen.has(tg.id);
          const bg = tagColor(tg.style);
          return (
            <button
              type="button"
              key={tg.id}
              class="chip-toggle"
              aria-pressed={on}
              style={on ? { background: bg, color: textOn(bg), borderColor: bg } : { borderColor: bg }}
              onClick={() => toggle(tg.id)}
            >
              {tg.title}
            </button>
          );
        })}
        {newTags.map((name) => (
          <button
            type="button"
            key={`new ${name}`}
            class="chip-toggle"
            aria-pressed="true"
            aria-label={t('tag.removeNew', { tag: name })}
            onClick={() => props.onChoice({ chosen, newTags: newTags.filter((n) => n !== name) })}
          >
            {name} <span class="muted small">({t('tag.newMark')})</span> ×
          </button>
        ))}
      </div>
      <p class="muted small" aria-live="polite">
        {typed && shown.matched === 0 && props.tags.data
          ? t('tag.noMatch', { name: props.text.trim() })
          : shown.more > 0
            ? t('tag.more', { n: shown.more })
            : ''}
      </p>
    </fieldset>
  );
}
