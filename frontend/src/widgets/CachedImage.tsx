import { useEffect, useState, type ImgHTMLAttributes } from 'react';
import { CloudDownload } from 'lucide-react';
import { afterNextPaint } from '../afterPaint';
import { convertFileSrc, invoke } from '../bridge';
import MaskIcon from './MaskIcon';
import Picture from './Picture';
import Spinner from './Spinner';
import './CachedImage.css';

/**
 * The address under which a remote image is shown from the local image cache, or null while
 * it is not there: the cached file when present, else the file after one download, asked for
 * after the frame that drew the widget has been painted. Failures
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
    // Asked once the frame that drew the widget is on screen: a list's first rows first.
    const cancel = afterNextPaint(() => {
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
    });
    return () => {
      live = false;
      cancel();
    };
  }, [url]);

  // A result belongs to the address it was fetched for, so a new address starts at nothing.
  return url && src && src.url === url ? src.src : null;
}

export interface CachedImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> {
  src: string | null | undefined;
  compact?: boolean;
}

/**
 * A remote image shown from the local cache, with a placeholder until the file is there; a file
 * that cannot be decoded shows the picture icon of a plug-in without an image.
 */
export default function CachedImage({ src, className, style, compact = false, ...rest }: CachedImageProps) {
  const local = useCachedImage(src);
  const box = className ? `image-placeholder ${className}` : 'image-placeholder';
  if (local) {
    const failed = (
      <div className={`${box} failed`} style={style}>
        <MaskIcon name="image" size={compact ? 15 : 34} label="No image" />
      </div>
    );
    return <Picture src={local} fallback={failed} className={className} style={style} draggable={false} {...rest} />;
  }
  return (
    <div className={box} style={style}>
      {compact ? (
        <Spinner size={14} />
      ) : (
        <>
          <CloudDownload size={36} color="var(--accent-bright)" aria-hidden className="image-placeholder-icon" />
          <div className="image-placeholder-title">Syncing image</div>
          <div className="image-placeholder-text">Downloading the image from the cloud for offline use. This only needs to happen once.</div>
        </>
      )}
    </div>
  );
}
