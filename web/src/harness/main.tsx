// The entry of the test pages that the browser tests and the editor benchmark open: the
// application's own start and frame around routes of their own. Only `vite build --mode
// harness` builds it (into dist-harness/); the shipped interface has none of these pages.
import "../index.css";
import "@/stores/theme";
import "@/api/queryClient";
import "@/stores/app";
import { createHashRouter } from "react-router";
import { bootstrap } from "../bootstrap";
import { harnessRoutes } from "./routes";

void bootstrap(async () => createHashRouter(harnessRoutes));
