// Reads CSV as spreadsheets write it: quoted fields, doubled quotes, line breaks inside quotes,
// a byte-order mark, CRLF or LF line ends, and ',' or ';' between fields (a spreadsheet in a
// locale with a decimal comma writes ';'). The reader is one loop over the text with a row
// budget, so a hostile file ends with a refusal instead of a frozen tab.

/** `lines` holds the line of the text each row starts on, from 1. */
export type CsvRead =
  | { ok: true; rows: string[][]; lines: number[]; separator: ',' | ';' }
  | { ok: false; reason: 'rows'; limit: number }
  | { ok: false; reason: 'quote'; line: number };

/** The separator the header line uses most, outside quotes; ',' when it has neither. */
export function detectSeparator(text: string): ',' | ';' {
  let commas = 0;
  let semis = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (!quoted && (c === '\n' || c === '\r')) break;
    else if (!quoted && c === ',') commas++;
    else if (!quoted && c === ';') semis++;
  }
  return semis > commas ? ';' : ',';
}

/**
 * The rows of the text, each a list of fields; blank lines are left out. More than `maxRows`
 * rows (the header counted) is refused, as is a quote left open at the end of the text.
 */
export function readCsv(input: string, maxRows: number): CsvRead {
  const text = input.charCodeAt(0) === 0xfeff ? input.slice(1) : input;
  const sep = detectSeparator(text);
  const rows: string[][] = [];
  const lines: number[] = [];
  let rowStart = 1;
  let row: string[] = [];
  let field = '';
  let quoted = false;
  let line = 1;
  let quoteLine = 0;
  const endRow = () => {
    row.push(field);
    field = '';
    if (row.length > 1 || row[0] !== '') {
      rows.push(row);
      lines.push(rowStart);
    }
    row = [];
  };
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"') {
        if (text[i + 1] === '"') {
          field += '"';
          i++;
        } else quoted = false;
      } else {
        // A line break inside quotes is a line of the file too, in each of the three spellings.
        if (c === '\n' || (c === '\r' && text[i + 1] !== '\n')) line++;
        field += c;
      }
      continue;
    }
    if (c === '"' && field === '') {
      quoted = true;
      quoteLine = line;
    } else if (c === sep) {
      row.push(field);
      field = '';
    } else if (c === '\r' || c === '\n') {
      if (c === '\r' && text[i + 1] === '\n') i++;
      line++;
      endRow();
      rowStart = line;
      if (rows.length > maxRows) return { ok: false, reason: 'rows', limit: maxRows - 1 };
    } else field += c;
  }
  if (quoted) return { ok: false, reason: 'quote', line: quoteLine };
  if (field !== '' || row.length > 0) endRow();
  if (rows.length > maxRows) return { ok: false, reason: 'rows', limit: maxRows - 1 };
  return { ok: true, rows, lines, separator: sep };
}
