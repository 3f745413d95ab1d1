// A picture that shows its placeholder instead of the browser's broken-image icon when its file
// cannot be loaded or decoded; another address tries again.
import { useState, type ImgHTMLAttributes, type ReactNode } from 'react';

export interface PictureProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src' | 'onError'> {
  src: string;
  /** What stands in the picture's place once it has failed. */
  fallback: ReactNode;
}

export default function Picture({ src, fallback, ...img }: PictureProps) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) return <>{fallback}</>;
  return <img src={src} onError={() => setFailed(src)} {...img} />;
}
