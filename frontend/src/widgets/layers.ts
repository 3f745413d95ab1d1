// Stacking levels of the page's layers, lowest first. Layers of one level stack in the order in
// which the root places them.
export const LAYER = {
  panelBackdrop: 40,
  panel: 50,
  bulkBar: 50,
  chainPicker: 60,
  scanProgress: 100,
  scanMenu: 100,
  loadingOverlay: 150,
  dialog: 200,
  fullScreen: 300,
} as const;
