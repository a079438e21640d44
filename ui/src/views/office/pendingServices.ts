// The chat's file text extraction (Word, PDF and text files, bounded), which the office tools import
// from here.
export { fileToText } from '../../chat/extraction';
