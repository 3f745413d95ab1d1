// The address under which the page shows a remote image from the local image cache: the cached
// file when there is one, else the file that a download into the cache gives; nothing meanwhile.
import { useEffect, useState } from 'react';
import { convertFileSrc, invoke } from '../bridge';

export function useCachedImage(url: string | null | undefined): string | null {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!url) return;
    let live = true;
    (async () => {
      try {
        let path = await invoke<string | null>('get_cached_image_path', { url });
        if (path == null) path = await invoke<string>('cache_image_for_url', { url });
        if (live && path) setSrc(convertFileSrc(path));
      } catch {
        // An image that cannot be cached is simply not shown.
      }
    })();
    return () => {
      live = false;
    };
  }, [url]);
  return src;
}
