import { useEffect, useState, type CSSProperties, type ImgHTMLAttributes } from 'react';
import { CloudDownload } from 'lucide-react';
import { convertFileSrc, invoke } from '../bridge';
import Spinner from './Spinner';

/**
 * The address under which a remote image is shown from the local image cache, or null while
 * it is not there: the cached file when present, else the file after one download. Failures
 * leave it null; an answer that arrives after the address changed or the widget went is dropped.
 */
export function useCachedImage(url: string | null | undefined): string | null {
  const [src, setSrc] = useState<{ url: string; src: string } | null>(null);

  useEffect(() => {
    setSrc(null);
    if (!url) return;
    let live = true;
    const adopt = (path: string) => {
      if (live) setSrc({ url, src: convertFileSrc(path) });
    };
    invoke<string | null>('get_cached_image_path', { url })
      .then((path) => {
        if (!live) return;
        if (path) {
          adopt(path);
          return;
        }
        return invoke<string>('cache_image_for_url', { url }).then(adopt);
      })
      .catch(() => {
        // Not available: the placeholder stays.
      });
    return () => {
      live = false;
    };
  }, [url]);

  // A result belongs to the address it was fetched for, so a new address starts at nothing.
  return url && src && src.url === url ? src.src : null;
}

export interface CachedImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src' | 'style'> {
  src: string | null | undefined;
  style?: CSSProperties;
  compact?: boolean;
}

/** A remote image shown from the local cache, with a placeholder until the file is there. */
export default function CachedImage({ src, style, compact = false, ...rest }: CachedImageProps) {
  const local = useCachedImage(src);
  if (local) return <img src={local} style={style} draggable={false} {...rest} />;
  return (
    <div
      style={{
        ...style,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 8,
        background: 'var(--surface-2)',
        textAlign: 'center',
        overflow: 'hidden',
      }}
    >
      {compact ? (
        <Spinner size={14} />
      ) : (
        <>
          <CloudDownload size={36} color="var(--accent-bright)" aria-hidden style={{ animation: 'pulse 1.6s ease-in-out infinite' }} />
          <div style={{ fontSize: 13, fontWeight: 600, color: 'var(--text)' }}>Syncing image</div>
          <div style={{ fontSize: 12, color: 'var(--text-muted)', maxWidth: 280, padding: '0 12px', lineHeight: 1.4 }}>
            Downloading the image from the cloud for offline use. This only needs to happen once.
          </div>
        </>
      )}
    </div>
  );
}
