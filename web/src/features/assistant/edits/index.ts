// The assistant panel's views of the edit engine: the confirmation before a search-and-replace
// edit and the bar of suggested edits.
export {
  ApplyScriptEditConfirmDialog,
  useEditConfirmation,
  type ApplyScriptEditConfirmDialogProps,
} from "./ApplyScriptEditConfirmDialog";
export {
  PendingEditBar,
  PendingEditsBar,
  editLines,
  usePendingEdits,
  type PendingEditBarProps,
} from "./PendingEditBar";
