import { useApp } from '../context';
import { t } from '../i18n';
import { labelPosition, labelUrl, shortId, type LabelSheet } from '../labels';
import { pathText } from '../places';
import type { Place } from '../types';
import { QrCode } from './Qr';

/** One place's label: the QR code, the title, the path above it and the short id. */
export function LabelFace({ place, size }: { place: Place; size?: string }) {
  const { index, publicUrl, httpsPort } = useApp();
  const parent = place.parent_id !== null ? pathText(index, place.parent_id) : '';
  return (
    <>
      <QrCode text={labelUrl(publicUrl, location, place.id, httpsPort)} label={t('labels.qrOf', { title: place.title })} size={size} />
      <span class="label-text">
        <strong class="label-title">{place.title}</strong>
        {parent && <span class="label-path">{parent}</span>}
        <span class="label-id">{shortId(place.id)}</span>
      </span>
    </>
  );
}

/**
 * The labels as the printer lays them on the chosen sheet: one block per page of the sheet's
 * size, each label at its place in millimetres. Shown only when printing.
 */
export function LabelPrint({ places, sheet }: { places: readonly Place[]; sheet: LabelSheet }) {
  const perPage = sheet.cols * sheet.rows;
  const pages: Place[][] = [];
  for (let i = 0; i < places.length; i += perPage) pages.push(places.slice(i, i + perPage));
  const mm = (n: number) => `${n}mm`;
  const qr = mm(Math.min(sheet.label.height, sheet.label.width / 2) - 4);
  return (
    <div class="print-labels" aria-hidden="true">
      {pages.map((page, p) => (
        // The paper size comes from the stylesheet's named page for it: the page's policy
        // allows no inline <style>.
        <div class="label-page" data-paper={sheet.page.css} key={p} style={{ width: mm(sheet.page.width), height: mm(sheet.page.height) }}>
          {page.map((place, i) => {
            const at = labelPosition(sheet, i);
            return (
              <div
                class={`print-label ${sheet.label.height < 30 ? 'small' : ''}`}
                key={place.id}
                style={{ left: mm(at.x), top: mm(at.y), width: mm(sheet.label.width), height: mm(sheet.label.height) }}
              >
                <LabelFace place={place} size={qr} />
              </div>
            );
          })}
        </div>
      ))}
    </div>
  );
}
