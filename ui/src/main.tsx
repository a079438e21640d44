import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
// The shared sheets first, so that a component's own sheet (imported with it) can refine them.
import './theme/index.css';
import './theme/controls.css';
import { AppRoot } from './root/AppRoot';

export { invoke } from './bridge/invoke';

const mount = document.getElementById('root');
if (mount) {
  createRoot(mount).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
