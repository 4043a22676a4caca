// Records as the service writes them; times are "YYYY-MM-DD HH:MM:SS" in the zone we name.

export interface Place {
  id: number;
  parent_id: number | null;
  title: string;
  created_at: string;
  updated_at: string;
}

export interface PlaceTree {
  place: Place;
  nested: PlaceTree[] | null;
}

export interface Tag {
  id: number;
  title: string;
  style: string;
  created_at: string;
  updated_at: string;
}

export interface Thing {
  id: number;
  place_id: number;
  title: string;
  description: string;
  created_at: string;
  updated_at: string;
}

export interface ThingExt extends Thing {
  tags: Tag[] | null;
}

/** One place of a found item's path, top first. */
export interface PathStep {
  id: number;
  title: string;
}

export interface FoundThing extends ThingExt {
  /** The place it lies in and every place above, top first. */
  path: PathStep[];
}

export interface FoundPlace extends Place {
  /** Every place above it, top first. */
  path: PathStep[];
}

/** One page of each list of GET find, with the totals; fuzzy: only titles that look alike. */
export interface FindAnswer {
  things: FoundThing[];
  places: FoundPlace[];
  total_things: number;
  total_places: number;
  fuzzy: boolean;
}

export interface Image {
  id: number;
  image: string;
  place_id: number | null;
  thing_id: number | null;
  created_at: string;
}

export interface Reminder {
  id: number;
  notification_date: string;
  created_at: string;
  updated_at: string;
}

export interface DueReminder {
  thing_id: number;
  place_id: number;
  thing_title: string;
  place_title: string;
  notification_date: string;
  created_at: string;
  updated_at: string;
}

export interface ValidationItem {
  field: string;
  tag: string;
  value: string;
}
