import { Buffer } from 'buffer';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The shared sheets first, so that a component's own sheet (imported with it) can refine them.
import './theme/index.css';
import './theme/controls.css';
import { AppRoot } from './root/AppRoot';

// Views that work on raw bytes expect a global Buffer.
(globalThis as unknown as { Buffer: typeof Buffer }).Buffer = Buffer;

export { invoke } from './bridge/invoke';

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
