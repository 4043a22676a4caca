import type { PlaceIndex } from './places';
import { isLoopbackHost, secureAddress } from './secure';

// Common sheets of sticky labels, measured in millimetres from the sheet's top left corner:
// the page, the margins to the first label, each label, and the step from one label to the next.
export interface LabelSheet {
  id: 'a4-3x8' | 'a4-2x7' | 'letter-3x10';
  page: { width: number; height: number; css: string };
  cols: number;
  rows: number;
  top: number;
  left: number;
  label: { width: number; height: number };
  pitch: { x: number; y: number };
}

const INCH = 25.4;

export const LABEL_SHEETS: readonly LabelSheet[] = [
  // 24 labels of 70 × 37 mm edge to edge (as Avery 3474).
  {
    id: 'a4-3x8',
    page: { width: 210, height: 297, css: 'A4' },
    cols: 3,
    rows: 8,
    top: 0.5,
    left: 0,
    label: { width: 70, height: 37 },
    pitch: { x: 70, y: 37 },
  },
  // 14 labels of 99.1 × 38.1 mm (as Avery L7163).
  {
    id: 'a4-2x7',
    page: { width: 210, height: 297, css: 'A4' },
    cols: 2,
    rows: 7,
    top: 15.15,
    left: 4.65,
    label: { width: 99.1, height: 38.1 },
    pitch: { x: 101.6, y: 38.1 },
  },
  // 30 labels of 2⅝ × 1 in on US Letter (as Avery 5160).
  {
    id: 'letter-3x10',
    page: { width: 8.5 * INCH, height: 11 * INCH, css: 'letter' },
    cols: 3,
    rows: 10,
    top: 0.5 * INCH,
    left: 0.1875 * INCH,
    label: { width: 2.625 * INCH, height: 1 * INCH },
    pitch: { x: 2.75 * INCH, y: 1 * INCH },
  },
];

export function sheetById(id: string | null): LabelSheet {
  return LABEL_SHEETS.find((s) => s.id === id) ?? LABEL_SHEETS[0];
}

/** Where label `i` (from 0) lands: its page and its top left corner on that page, in mm. */
export function labelPosition(sheet: LabelSheet, i: number): { page: number; x: number; y: number } {
  const perPage = sheet.cols * sheet.rows;
  const onPage = i % perPage;
  return {
    page: Math.floor(i / perPage),
    x: sheet.left + (onPage % sheet.cols) * sheet.pitch.x,
    y: sheet.top + Math.floor(onPage / sheet.cols) * sheet.pitch.y,
  };
}

/**
 * The address labels carry: the service's public address when the operator set one
 * (PUBLIC_URL), else this page's at the HTTPS port when the page came over plain HTTP and the
 * service serves HTTPS (a phone that scans it gets the camera and the offline copy there), else
 * the address this page came from.
 */
export function labelBase(publicUrl: string, page: { origin: string; pathname: string }, httpsPort = 0): string {
  if (publicUrl) return publicUrl;
  const own = `${page.origin}${page.pathname}`;
  if (!(httpsPort > 0)) return own;
  try {
    const { protocol, hostname } = new URL(page.origin);
    if (protocol === 'http:') return secureAddress({ hostname, pathname: page.pathname }, httpsPort);
  } catch {
    // an origin that is no address ("null"): the page's own
  }
  return own;
}

/** The address a label's QR code holds: labelBase with the place's page. */
export function labelUrl(publicUrl: string, page: { origin: string; pathname: string }, placeId: number, httpsPort = 0): string {
  return `${labelBase(publicUrl, page, httpsPort)}#/place/${placeId}`;
}

/** True when labels would carry an address that only this machine opens. */
export function labelsStayHome(base: string): boolean {
  try {
    return isLoopbackHost(new URL(base).hostname);
  } catch {
    return false;
  }
}

/** The short id printed on a label, for telling boxes apart when the titles match. */
export function shortId(placeId: number): string {
  return `#${placeId}`;
}

/** The places with no place inside them: the boxes and shelves that things lie in. */
export function leafIds(index: PlaceIndex): number[] {
  const out: number[] = [];
  for (const [id, node] of index) if (node.children.length === 0) out.push(id);
  return out;
}
