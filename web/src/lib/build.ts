// What the build stamps into the page: the package version and the source revision.
declare const __QV_VERSION__: string;
declare const __QV_REVISION__: string;

export const APP_VERSION: string = __QV_VERSION__;
export const APP_REVISION: string = __QV_REVISION__;
