// The collection's theme files are plain JSON outside its package exports; the build
// reaches them through an alias.
declare module "monaco-themes/themes/*" {
  const theme: {
    base: "vs" | "vs-dark" | "hc-black";
    inherit: boolean;
    rules: { token: string; foreground?: string; background?: string; fontStyle?: string }[];
    colors: Record<string, string>;
  };
  export default theme;
}
