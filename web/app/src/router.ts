export type Route =
  | { name: 'home' }
  | { name: 'place'; id: number }
  | { name: 'thing'; id: number }
  | { name: 'tags' }
  | { name: 'search'; q: string }
  | { name: 'due' }
  | { name: 'account' }
  | { name: 'import' }
  | { name: 'labels'; ids: number[] }
  | { name: 'notfound' };

const ID = /^[1-9]\d{0,17}$/;

export function parseHash(hash: string): Route {
  const path = hash.replace(/^#\/?/, '');
  const [head, ...rest] = path.split('/');
  const arg = rest.join('/');
  switch (head) {
    case '':
      return { name: 'home' };
    case 'place':
      return ID.test(arg) ? { name: 'place', id: Number(arg) } : { name: 'notfound' };
    case 'thing':
      return ID.test(arg) ? { name: 'thing', id: Number(arg) } : { name: 'notfound' };
    case 'search': {
      let q = '';
      try {
        q = decodeURIComponent(arg);
      } catch {
        q = arg;
      }
      return { name: 'search', q };
    }
    case 'labels': {
      if (arg === '') return { name: 'labels', ids: [] };
      const parts = arg.split(',');
      return parts.every((p) => ID.test(p)) ? { name: 'labels', ids: parts.map(Number) } : { name: 'notfound' };
    }
    case 'tags':
    case 'due':
    case 'account':
    case 'import':
      return rest.length === 0 ? { name: head } : { name: 'notfound' };
    default:
      return { name: 'notfound' };
  }
}

export function href(route: Route): string {
  switch (route.name) {
    case 'home':
      return '#/';
    case 'place':
      return `#/place/${route.id}`;
    case 'thing':
      return `#/thing/${route.id}`;
    case 'search':
      return `#/search/${encodeURIComponent(route.q)}`;
    case 'labels':
      return route.ids.length ? `#/labels/${route.ids.join(',')}` : '#/labels';
    case 'notfound':
      return '#/';
    default:
      return `#/${route.name}`;
  }
}

/** The absolute address of a place page, as a QR label carries it. */
export function placePageUrl(loc: { origin: string; pathname: string }, id: number): string {
  return `${loc.origin}${loc.pathname}#/place/${id}`;
}
