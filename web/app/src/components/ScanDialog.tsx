import { useEffect, useRef, useState } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { href } from '../router';
import { decoder, drawScaled } from '../scan/decode';
import { readScan } from '../scan/labelTarget';

type Camera = 'starting' | 'on' | 'refused' | 'none' | 'insecure' | 'failed';

const CAMERA_TEXT: Record<Camera, MessageKey> = {
  starting: 'scan.starting',
  on: 'scan.hint',
  refused: 'scan.refused',
  none: 'scan.noCamera',
  insecure: 'scan.insecure',
  failed: 'scan.cameraFailed',
};

// Frames are read one at a time, this far apart: enough to feel instant, little for a battery.
const FRAME_GAP_MS = 150;
const VIDEO_SIDE = 960;
const PICTURE_SIDE = 1600;
// A picture larger than this is no label photo; decoding it could take the phone's memory.
const MAX_PICTURE_BYTES = 40 * 1024 * 1024;

function cameraState(e: unknown): Camera {
  const name = e instanceof DOMException || e instanceof Error ? e.name : '';
  if (name === 'NotAllowedError' || name === 'SecurityError') return 'refused';
  if (name === 'NotFoundError' || name === 'OverconstrainedError') return 'none';
  return 'failed';
}

/** The camera (or a chosen picture) reading a QR label, then its place or thing opened. */
export function ScanDialog({ onClose }: { onClose: () => void }) {
  const box = useRef<HTMLDialogElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const stopCamera = useRef<() => void>(() => undefined);
  const [camera, setCamera] = useState<Camera>('starting');
  const [said, setSaid] = useState<{ text: string; error: boolean } | null>(null);
  const [reading, setReading] = useState(false);

  /** True when the code was ours and its page is being opened. */
  const found = (text: string): boolean => {
    const r = readScan(text);
    if (r.kind === 'label') {
      stopCamera.current();
      box.current?.close();
      location.hash = href(r.route);
      return true;
    }
    setSaid({ text: t('scan.foreign', { text: r.text }), error: true });
    return false;
  };
  const foundRef = useRef(found);
  foundRef.current = found;

  useEffect(() => {
    box.current?.showModal();
    let stopped = false;
    let stream: MediaStream | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stop = () => {
      stopped = true;
      clearTimeout(timer);
      stream?.getTracks().forEach((track) => track.stop());
      stream = null;
      if (video.current) video.current.srcObject = null;
    };
    stopCamera.current = stop;
    void (async () => {
      const media = navigator.mediaDevices;
      if (!media?.getUserMedia) {
        setCamera(isSecureContext ? 'none' : 'insecure');
        return;
      }
      try {
        const s = await media.getUserMedia({ video: { facingMode: { ideal: 'environment' } }, audio: false });
        if (stopped) {
          s.getTracks().forEach((track) => track.stop());
          return;
        }
        stream = s;
        const v = video.current!;
        v.srcObject = s;
        await v.play();
        setCamera('on');
      } catch (e) {
        if (!stopped) setCamera(cameraState(e));
        stop();
        return;
      }
      let decode;
      try {
        decode = await decoder();
      } catch {
        setSaid({ text: t('scan.noDecoder'), error: true });
        return;
      }
      const canvas = document.createElement('canvas');
      let last = '';
      const tick = async () => {
        if (stopped) return;
        const v = video.current;
        if (v && v.readyState >= 2 && drawScaled(v, v.videoWidth, v.videoHeight, canvas, VIDEO_SIDE)) {
          const text = await decode(canvas).catch(() => null);
          if (stopped) return;
          // The same foreign code in front of the camera is said once, not on every frame.
          if (text !== null && text !== last) {
            last = text;
            if (foundRef.current(text)) return;
          }
        }
        timer = setTimeout(tick, FRAME_GAP_MS);
      };
      void tick();
    })();
    return stop;
  }, []);

  const readPicture = async (file: File) => {
    setSaid(null);
    if (file.size > MAX_PICTURE_BYTES) {
      setSaid({ text: t('scan.notPicture'), error: true });
      return;
    }
    setReading(true);
    let bitmap: ImageBitmap | null = null;
    try {
      const decode = await decoder().catch(() => null);
      if (!decode) {
        setSaid({ text: t('scan.noDecoder'), error: true });
        return;
      }
      try {
        bitmap = await createImageBitmap(file);
      } catch {
        setSaid({ text: t('scan.notPicture'), error: true });
        return;
      }
      const canvas = document.createElement('canvas');
      const text = drawScaled(bitmap, bitmap.width, bitmap.height, canvas, PICTURE_SIDE) ? await decode(canvas).catch(() => null) : null;
      if (text === null) setSaid({ text: t('scan.nothing'), error: true });
      else found(text);
    } finally {
      bitmap?.close();
      setReading(false);
    }
  };

  const cameraOff = camera !== 'starting' && camera !== 'on';
  return (
    <dialog
      class="scan"
      ref={box}
      aria-labelledby="scan-title"
      onClose={() => {
        // The camera goes off with the dialog, not a render later.
        stopCamera.current();
        onClose();
      }}
    >
      <div class="scan-bar">
        <h2 id="scan-title">{t('scan.title')}</h2>
        <button
          type="button"
          onClick={() => {
            stopCamera.current();
            box.current?.close();
          }}
        >
          {t('common.close')}
        </button>
      </div>
      <video ref={video} class="scan-video" hidden={cameraOff} muted playsInline aria-label={t('scan.video')} />
      <p class={cameraOff ? 'error' : 'hint'} role="status">
        {t(CAMERA_TEXT[camera])}
      </p>
      {said && (
        <p class={said.error ? 'error scan-said' : 'scan-said'} role="alert">
          {said.text}
        </p>
      )}
      <label class="button scan-picture">
        {reading ? t('common.loading') : t('scan.picture')}
        <input
          type="file"
          accept="image/*"
          class="visually-hidden"
          disabled={reading}
          onChange={(e) => {
            const input = e.currentTarget as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) void readPicture(file);
          }}
        />
      </label>
    </dialog>
  );
}
