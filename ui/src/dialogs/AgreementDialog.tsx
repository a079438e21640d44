import { Modal } from './Modal';

/** Shown on first start; the page does nothing outside the device until it is accepted. */
export function AgreementDialog({ onAccept }: { onAccept: () => void }) {
  return (
    <Modal label="Software & AI User Agreement" wide>
      <h2>Software &amp; AI User Agreement</h2>
      <div className="agreement-body">
        <p><strong>IMPORTANT: READ CAREFULLY BEFORE USING QUORVANE AI</strong></p>
        <p>
          By clicking the "I Agree" button, or by otherwise using this desktop application, you agree to these terms on
          behalf of yourself and any entity you represent.
        </p>
        <h3>1. Disclaimer of Liability for Data Loss and Corruption</h3>
        <p>
          The software is provided "as is", without warranty of any kind. It runs local AI models and experimental
          peer-to-peer node technology that work with your hardware and file system. Its maker is not liable for any data
          loss, data corruption, hardware degradation or system failure. Back up sensitive data before granting the AI
          local agentic permissions (God Mode).
        </p>
        <h3>2. Disclaimer of Liability for User Actions</h3>
        <p>
          Quorvane is a decentralised, private and uncensored tool: its maker neither monitors nor censors its outputs and
          is not responsible for the actions of any user. You alone answer for the lawful use of generated code, text and
          autonomous actions.
        </p>
        <h3>3. Zero-Shenanigans Ecosystem Pledge</h3>
        <p>
          You will not poison the peer-to-peer data grid or submit maliciously crafted verification proofs. The network
          uses Sybil resistance and slashable escrow; fraud is punished by the permanent slashing of staked $YORN.
        </p>
        <p>If you do not agree to these terms, do not use the software and close the application.</p>
      </div>
      <div className="modal-actions">
        <button type="button" className="primary-btn" onClick={onAccept}>I Agree</button>
      </div>
    </Modal>
  );
}
