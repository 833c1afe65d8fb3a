// The page's only way to the program: the injected handler's `invoke` and
// `listen`. Each command is a typed function whose argument keys are the ones
// the handler decodes, so a misspelt key is a type error here rather than an
// "invalid args" reply at run time.
import type {
  CaptureNicChoice, CaptureReadiness, PingResult, SafePasteReport, TraceResult,
  Bootstrap, ConnectOutcome, ConnectRequest, ReplayChunk, RuntimeEvent, SessionTree, Settings,
} from "./records";

export interface BridgeEvent<T> { event: string; payload: T }
export interface Handler {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, fn: (e: BridgeEvent<unknown>) => void): () => void;
}

declare global {
  interface Window { __quivenly?: Handler; __QUIVENLY_FRAME_LOG?: number }
}

// What a rejected call carries: the handler's sentence, or whatever the
// transport threw, as text.
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export class Bridge {
  constructor(private readonly h: Handler) {}

  static fromWindow(): Bridge | null {
    return window.__quivenly ? new Bridge(window.__quivenly) : null;
  }

  private call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.h.invoke(cmd, args) as Promise<T>;
  }

  on(name: "quiven", fn: (e: RuntimeEvent) => void): () => void;
  on(name: "focus-quick" | "splash-release" | "quivenly-close-request", fn: () => void): () => void;
  on(name: string, fn: (payload: never) => void): () => void {
    return this.h.listen(name, (e) => (fn as (p: unknown) => void)(e.payload));
  }

  // Boot and the window
  bootstrap() { return this.call<Bootstrap>("bootstrap"); }
  splashPainted() { return this.call<null>("splash_painted"); }
  splashReleased() { return this.call<boolean>("splash_released"); }
  takeWindowBoot() { return this.call<unknown>("take_window_boot"); }
  openWindow(boot: unknown) { return this.call<string>("open_window", { boot }); }
  hotkeyNote() { return this.call<string | null>("hotkey_note"); }
  permitWindowClose() { return this.call<null>("permit_window_close"); }
  quitApp() { return this.call<null>("quit_app"); }
  // Closes the calling window, through the same path as its close button.
  closeWindow() { return this.call<null>("plugin:window|close"); }
  log(message: string) { return this.call<null>("frontend_log", { message }); }
  clipboardRead() { return this.call<string>("plugin:clipboard-manager|read_text"); }
  clipboardWrite(text: string) { return this.call<null>("plugin:clipboard-manager|write_text", { text }); }
  primaryRead() { return this.call<string>("plugin:clipboard-manager|read_text", { selection: "primary" }); }
  primaryWrite(text: string) { return this.call<null>("plugin:clipboard-manager|write_text", { text, selection: "primary" }); }

  // Sessions
  connect(request: ConnectRequest) { return this.call<ConnectOutcome>("connect", { request }); }
  sendInput(id: string, data: string) { return this.call<null>("send_input", { id, data }); }
  resize(id: string, cols: number, rows: number) { return this.call<null>("resize", { id, cols, rows }); }
  disconnect(id: string) { return this.call<null>("disconnect", { id }); }
  // The tab wrote this session's output through chunk `seq` into its terminal.
  ackOutput(id: string, seq: number) { return this.call<null>("ack_output", { id, seq }); }
  reconnectNow(id: string) { return this.call<null>("reconnect_now", { id }); }
  cancelReconnect(id: string) { return this.call<null>("cancel_reconnect", { id }); }
  replay(id: string) { return this.call<ReplayChunk>("replay", { id }); }
  setLogging(id: string, enabled: boolean) {
    return this.call<{ enabled: boolean; path: string } | null>("set_logging", { id, enabled });
  }
  sendBreak(id: string, durationMs?: number) {
    return this.call<unknown>("send_break", durationMs === undefined ? { id } : { id, durationMs });
  }

  sendPaced(id: string, args: { data: string; lineDelayMs?: number; charDelayMs?: number; waitForEcho?: boolean }) {
    return this.call<null>("send_paced", { id, ...args });
  }
  safePaste(id: string, args: { text: string; lineDelayMs?: number; charDelayMs?: number; verifyEcho?: boolean;
    waitForPrompt?: boolean }) {
    return this.call<SafePasteReport>("safe_paste", { id, ...args });
  }
  safePasteControl(id: string, action: "resume" | "skip" | "abort") {
    return this.call<SafePasteReport>("safe_paste_control", { id, action });
  }

  sftpCopy(id: string, local: string, remote: string, upload: boolean) {
    return this.call<string>("sftp_copy", { id, local, remote, upload });
  }
  generateSshKey(path: string, passphrase: string, keyType: string) {
    return this.call<{ path: string; publicKey: string }>("generate_ssh_key", { path, passphrase, keyType });
  }

  // Tools
  pingHost(host: string) { return this.call<PingResult>("ping_host", { host }); }
  traceHost(host: string, sourceIp: string, port: number) {
    return this.call<TraceResult>("trace_host", { host, sourceIp, port });
  }
  scanPorts(host: string, sourceIp: string, ports: string, timeoutMs: number, concurrency: number) {
    return this.call<unknown>("scan_ports", { host, sourceIp, ports, timeoutMs, concurrency });
  }
  cancelNetworkTool(kind: string) { return this.call<null>("cancel_network_tool", { kind }); }
  capturePrerequisites(force: boolean) { return this.call<CaptureReadiness>("capture_prerequisites", { force }); }
  captureNics(host: string, remember: boolean, sourceIp: string) {
    return this.call<CaptureNicChoice>("capture_nics", { host, remember, sourceIp });
  }
  stopCapture(id: string) { return this.call<null>("stop_capture", { id }); }
  openInWireshark(path: string) { return this.call<null>("open_in_wireshark", { path }); }
  revealPath(path: string) { return this.call<null>("reveal_path", { path }); }
  openLink(url: string) { return this.call<null>("open_link", { url }); }

  // Recents
  forgetRecent(index: number) { return this.call<Settings>("forget_recent", { index }); }
  clearRecents() { return this.call<Settings>("clear_recents"); }

  // Prompts
  answerAuth(id: string, answers: string[]) { return this.call<null>("answer_auth", { id, answers }); }
  answerAgentWrite(id: string, allow: boolean) { return this.call<null>("answer_agent_write", { id, allow }); }

  // Saved things
  saveSessions(tree: SessionTree) { return this.call<null>("save_sessions", { tree }); }
  saveSettings(settings: Settings, regenerateToken?: boolean) {
    return this.call<unknown>("save_settings",
      regenerateToken === undefined ? { settings } : { settings, regenerateToken });
  }
}
