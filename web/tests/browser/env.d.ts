import type { FakeBridge } from "../../src/bridge/fake";

declare global {
  interface Window {
    __quorvanelFake?: FakeBridge;
    __quorvanelFakeSetup?: (fake: FakeBridge) => void;
    __quorvanelDevServerUrl?: string;
  }
}
