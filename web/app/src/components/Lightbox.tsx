import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { clampZoom, swipeDirection } from '../gesture';

export interface Slide {
  src: string;
  caption: string;
  alt: string;
}

interface Point {
  x: number;
  y: number;
}

/**
 * Photos one at a time over the page: swipe or the arrows for the next one, pinch, double tap,
 * the wheel or the buttons to zoom, drag to look around a zoomed photo, Escape to close.
 */
export function Lightbox({ slides, start, onClose }: { slides: readonly Slide[]; start: number; onClose: () => void }) {
  const box = useRef<HTMLDialogElement>(null);
  const [at, setAt] = useState(start);
  const [zoom, setZoom] = useState({ scale: 1, x: 0, y: 0 });
  const pointers = useRef(new Map<number, Point>());
  const gesture = useRef<{ from: Point; pinch?: { dist: number; scale: number }; pan: Point; moved: boolean } | null>(null);
  const lastTap = useRef(0);
  const slide = slides[at];

  useEffect(() => {
    box.current?.showModal();
  }, []);
  const go = (step: number) => {
    setAt((i) => (i + step + slides.length) % slides.length);
    setZoom({ scale: 1, x: 0, y: 0 });
  };
  const zoomTo = (scale: number) => setZoom((z) => (clampZoom(scale) === 1 ? { scale: 1, x: 0, y: 0 } : { ...z, scale: clampZoom(scale) }));

  const distance = () => {
    const [a, b] = [...pointers.current.values()];
    return Math.hypot(a.x - b.x, a.y - b.y);
  };

  return (
    <dialog
      class="lightbox"
      ref={box}
      aria-label={t('photo.viewer')}
      onClose={onClose}
      onKeyDown={(e) => {
        if (e.key === 'ArrowRight') go(1);
        else if (e.key === 'ArrowLeft') go(-1);
        else if (e.key === '+' || e.key === '=') zoomTo(zoom.scale * 1.5);
        else if (e.key === '-') zoomTo(zoom.scale / 1.5);
      }}
    >
      <div class="lightbox-bar">
        <span class="lightbox-count">{t('photo.count', { n: at + 1, total: slides.length })}</span>
        <button type="button" aria-label={t('photo.zoomOut')} disabled={zoom.scale <= 1} onClick={() => zoomTo(zoom.scale / 1.5)}>
          −
        </button>
        <button type="button" aria-label={t('photo.zoomIn')} disabled={zoom.scale >= 4} onClick={() => zoomTo(zoom.scale * 1.5)}>
          +
        </button>
        <a class="button" href={slide.src} target="_blank" rel="noopener">
          {t('photo.open')}
        </a>
        <button type="button" aria-label={t('common.close')} onClick={() => box.current?.close()}>
          ×
        </button>
      </div>
      <div
        class="lightbox-stage"
        onPointerDown={(e) => {
          (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
          pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
          if (pointers.current.size === 2) {
            gesture.current = {
              from: { x: e.clientX, y: e.clientY },
              pinch: { dist: distance(), scale: zoom.scale },
              pan: zoom,
              moved: true,
            };
          } else if (pointers.current.size === 1) {
            gesture.current = { from: { x: e.clientX, y: e.clientY }, pan: { x: zoom.x, y: zoom.y }, moved: false };
          }
        }}
        onPointerMove={(e) => {
          if (!pointers.current.has(e.pointerId) || !gesture.current) return;
          pointers.current.set(e.pointerId, { x: e.clientX, y: e.clientY });
          const g = gesture.current;
          if (g.pinch && pointers.current.size === 2) {
            zoomTo((g.pinch.scale * distance()) / g.pinch.dist);
            return;
          }
          const dx = e.clientX - g.from.x;
          const dy = e.clientY - g.from.y;
          if (Math.abs(dx) + Math.abs(dy) > 8) g.moved = true;
          // A zoomed photo follows the finger; at full view the move is a swipe, judged on release.
          if (zoom.scale > 1) setZoom((z) => ({ ...z, x: g.pan.x + dx, y: g.pan.y + dy }));
        }}
        onPointerUp={(e) => {
          const g = gesture.current;
          pointers.current.delete(e.pointerId);
          if (!g || pointers.current.size > 0) return;
          gesture.current = null;
          if (g.pinch) return;
          const dir = zoom.scale === 1 ? swipeDirection(e.clientX - g.from.x, e.clientY - g.from.y) : 0;
          if (dir !== 0) {
            go(dir);
            return;
          }
          if (!g.moved) {
            const now = Date.now();
            if (now - lastTap.current < 350) zoomTo(zoom.scale > 1 ? 1 : 2.5);
            lastTap.current = now;
          }
        }}
        onPointerCancel={(e) => {
          pointers.current.delete(e.pointerId);
          gesture.current = null;
        }}
        onWheel={(e) => {
          e.preventDefault();
          zoomTo(zoom.scale * (e.deltaY < 0 ? 1.2 : 1 / 1.2));
        }}
      >
        <img
          src={slide.src}
          alt={slide.alt}
          draggable={false}
          style={{ transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.scale})` }}
        />
      </div>
      {slides.length > 1 && (
        <>
          <button type="button" class="lightbox-prev" aria-label={t('photo.previous')} onClick={() => go(-1)}>
            ‹
          </button>
          <button type="button" class="lightbox-next" aria-label={t('photo.next')} onClick={() => go(1)}>
            ›
          </button>
        </>
      )}
      <p class="lightbox-caption">{slide.caption}</p>
    </dialog>
  );
}
