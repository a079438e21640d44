import { useEffect } from 'react';
import { Modal } from './Modal';

export type FeedbackStatus = 'idle' | 'sending' | 'sent';

export const FEEDBACK_SENDING_MS = 1500;
export const FEEDBACK_RESET_MS = 2000;

interface Props {
  isOpen: boolean;
  onClose: () => void;
  feedbackText: string;
  setFeedbackText: (text: string) => void;
  feedbackStatus: FeedbackStatus;
  setFeedbackStatus: (status: FeedbackStatus) => void;
}

// This build has no place to send feedback to: the dialog keeps its flow but says plainly that
// nothing leaves the device.
export function FeedbackDialog({ isOpen, onClose, feedbackText, setFeedbackText, feedbackStatus, setFeedbackStatus }: Props) {
  useEffect(() => {
    if (feedbackStatus === 'sending') {
      const timer = setTimeout(() => setFeedbackStatus('sent'), FEEDBACK_SENDING_MS);
      return () => clearTimeout(timer);
    }
    if (feedbackStatus === 'sent') {
      const timer = setTimeout(() => {
        onClose();
        setFeedbackStatus('idle');
        setFeedbackText('');
      }, FEEDBACK_RESET_MS);
      return () => clearTimeout(timer);
    }
    return undefined;
  }, [feedbackStatus, onClose, setFeedbackStatus, setFeedbackText]);

  if (!isOpen) return null;
  return (
    <Modal label="Submit Feedback" onClose={onClose}>
      <div className="feedback-modal">
        <h2>Submit Feedback</h2>
        <p className="modal-lead">Have an idea, request, or question? Let the core team know.</p>
        {feedbackStatus === 'idle' ? (
          <>
            <textarea rows={5} placeholder="Type your suggestion here..." value={feedbackText} onChange={(e) => setFeedbackText(e.target.value)} />
            <p className="form-note">This build has no feedback channel yet: nothing you type here leaves this device.</p>
            <div className="modal-actions">
              <button type="button" onClick={onClose}>Cancel</button>
              <button type="button" className="primary-btn" onClick={() => feedbackText.trim() && setFeedbackStatus('sending')}>
                Submit
              </button>
            </div>
          </>
        ) : (
          <p role="status" className="feedback-status">
            {feedbackStatus === 'sending' ? 'Preparing feedback...' : '✅ Thank you! Nothing was sent: this build has no feedback channel yet.'}
          </p>
        )}
      </div>
    </Modal>
  );
}
