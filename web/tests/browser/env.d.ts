import type { FakeBridge } from "../../src/bridge/fake";

declare global {
  interface Window {
    __quorvanelFake?: FakeBridge;
  }
}
