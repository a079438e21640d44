import { useCallback, useEffect, useRef, useState } from 'react';

/** One toast message at a time; a new one replaces the old one and its timer. */
export function useToast(): [string | null, (message: string, ms: number) => void] {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback((message: string, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    setToast(message);
    timer.current = setTimeout(() => {
      timer.current = null;
      setToast(null);
    }, ms);
  }, []);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return [toast, show];
}
