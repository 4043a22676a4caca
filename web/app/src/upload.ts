import { ApiError, NetworkError, OfflineError, errorFromBody, type Api } from './api';
import { planBatches } from './imageSize';
import type { PreparedPhoto } from './photos';

export type UploadTarget = { placeId: number } | { thingId: number };

export interface BatchFailure {
  names: string[];
  error: Error;
}

/** The multipart body of one upload request. */
export function uploadForm(target: UploadTarget, photos: readonly Pick<PreparedPhoto, 'blob' | 'name'>[]): FormData {
  const form = new FormData();
  if ('thingId' in target) form.append('thing_id', String(target.thingId));
  else form.append('place_id', String(target.placeId));
  for (const p of photos) form.append('files', p.blob, p.name);
  return form;
}

/** One multipart request with upload progress; resolves when the service accepted it. */
export function sendBatch(
  api: Api,
  target: UploadTarget,
  photos: readonly PreparedPhoto[],
  onProgress: (loaded: number, total: number) => void,
): Promise<void> {
  const form = uploadForm(target, photos);

  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    const sentWith = api.token();
    xhr.open('POST', api.url('images'));
    for (const [k, v] of Object.entries(api.headers())) xhr.setRequestHeader(k, v);
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable) onProgress(e.loaded, e.total);
    };
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        resolve();
        return;
      }
      const err = errorFromBody(xhr.status, xhr.responseText);
      if (xhr.status === 403) api.signedOut(err, sentWith);
      reject(err);
    };
    xhr.onerror = () => reject(api.offline() ? new OfflineError() : new NetworkError('upload failed'));
    xhr.onabort = () => reject(new NetworkError('upload aborted'));
    xhr.send(form);
  });
}

/**
 * Sends the photographs in as few requests as the size limit allows. Progress is over
 * all bytes of all requests. A refused request does not stop the others.
 */
export async function sendPhotos(
  api: Api,
  target: UploadTarget,
  photos: readonly PreparedPhoto[],
  onProgress: (fraction: number) => void,
): Promise<BatchFailure[]> {
  const batches = planBatches(photos.map((p) => p.blob.size));
  const total = photos.reduce((s, p) => s + p.blob.size, 0) || 1;
  let done = 0;
  const failures: BatchFailure[] = [];
  for (const batch of batches) {
    const items = batch.map((i) => photos[i]);
    const bytes = items.reduce((s, p) => s + p.blob.size, 0);
    try {
      await sendBatch(api, target, items, (loaded, all) => onProgress((done + (bytes * loaded) / (all || 1)) / total));
    } catch (e) {
      failures.push({ names: items.map((p) => p.sourceName), error: e instanceof Error ? e : new Error(String(e)) });
      if (e instanceof ApiError && e.status === 403) break;
    }
    done += bytes;
    onProgress(done / total);
  }
  return failures;
}
