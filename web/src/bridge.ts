// The page's only way to the program: the injected handler's `invoke` and
// `listen`. Each command is a typed function whose argument keys are checked
// against the declarations generated from the program's command table, so a
// misspelt, missing or extra key is a type error here rather than an
// "invalid args" reply at run time.
import type { CommandArgs } from "./generated/commands";
import type {
  CaptureNicChoice, CaptureReadiness, PingResult, SafePasteReport, TraceResult,
  Bootstrap, ConnectOutcome, ConnectRequest, ReplayChunk, RuntimeEvent, SessionInfo, SessionTree, Settings,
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

// The window's own shell commands the page sends. They are not rows of the
// command table (the shell groups read their arguments loosely), so their
// keys are declared here.
interface ShellArgs {
  "plugin:window|close": Record<string, never>;
  "plugin:clipboard-manager|read_text": { selection?: "primary" };
  "plugin:clipboard-manager|write_text": { text: string; selection?: "primary" };
}
type CallArgs = CommandArgs & ShellArgs;
// A command whose keys are all optional may be sent without an object.
type ArgList<K extends keyof CallArgs> = {} extends CallArgs[K] ? [args?: CallArgs[K]] : [args: CallArgs[K]];

export class Bridge {
  constructor(private readonly h: Handler) {}

  static fromWindow(): Bridge | null {
    return window.__quivenly ? new Bridge(window.__quivenly) : null;
  }

  // The answer's type comes from the calling method's declared result.
  private call<K extends keyof CallArgs, T>(cmd: K, ...args: ArgList<K>): Promise<T> {
    return this.h.invoke(cmd, args[0] ?? {}) as Promise<T>;
  }

  on(name: "quiven", fn: (e: RuntimeEvent) => void): () => void;
  on(name: "focus-quick" | "splash-release" | "quivenly-close-request", fn: () => void): () => void;
  on(name: "quivenly-attach", fn: (info: SessionInfo) => void): () => void;
  on(name: string, fn: (payload: never) => void): () => void {
    return this.h.listen(name, (e) => (fn as (p: unknown) => void)(e.payload));
  }

  // Boot and the window
  bootstrap(): Promise<Bootstrap> { return this.call("bootstrap"); }
  splashPainted(): Promise<null> { return this.call("splash_painted"); }
  splashReleased(): Promise<boolean> { return this.call("splash_released"); }
  takeWindowBoot(): Promise<unknown> { return this.call("take_window_boot"); }
  openWindow(boot: unknown): Promise<string> { return this.call("open_window", { boot }); }
  hotkeyNote(): Promise<string | null> { return this.call("hotkey_note"); }
  permitWindowClose(): Promise<null> { return this.call("permit_window_close"); }
  quitApp(): Promise<null> { return this.call("quit_app"); }
  // Closes the calling window, through the same path as its close button.
  closeWindow(): Promise<null> { return this.call("plugin:window|close"); }
  log(message: string): Promise<null> { return this.call("frontend_log", { message }); }
  clipboardRead(): Promise<string> { return this.call("plugin:clipboard-manager|read_text"); }
  clipboardWrite(text: string): Promise<null> { return this.call("plugin:clipboard-manager|write_text", { text }); }
  primaryRead(): Promise<string> { return this.call("plugin:clipboard-manager|read_text", { selection: "primary" }); }
  primaryWrite(text: string): Promise<null> {
    return this.call("plugin:clipboard-manager|write_text", { text, selection: "primary" });
  }

  // Sessions
  connect(request: ConnectRequest): Promise<ConnectOutcome> { return this.call("connect", { request }); }
  sendInput(id: string, data: string): Promise<null> { return this.call("send_input", { id, data }); }
  resize(id: string, cols: number, rows: number): Promise<null> { return this.call("resize", { id, cols, rows }); }
  disconnect(id: string): Promise<null> { return this.call("disconnect", { id }); }
  // The tab wrote this session's output through chunk `seq` into its terminal.
  ackOutput(id: string, seq: number): Promise<null> { return this.call("ack_output", { id, seq }); }
  reconnectNow(id: string): Promise<null> { return this.call("reconnect_now", { id }); }
  cancelReconnect(id: string): Promise<null> { return this.call("cancel_reconnect", { id }); }
  replay(id: string): Promise<ReplayChunk> { return this.call("replay", { id }); }
  setLogging(id: string, enabled: boolean): Promise<{ enabled: boolean; path: string } | null> {
    return this.call("set_logging", { id, enabled });
  }
  sendBreak(id: string, durationMs?: number): Promise<unknown> {
    return this.call("send_break", durationMs === undefined ? { id } : { id, durationMs });
  }

  sendPaced(id: string, args: Omit<CommandArgs["send_paced"], "id">): Promise<null> {
    return this.call("send_paced", { id, ...args });
  }
  safePaste(id: string, args: Omit<CommandArgs["safe_paste"], "id">): Promise<SafePasteReport> {
    return this.call("safe_paste", { id, ...args });
  }
  safePasteControl(id: string, action: "resume" | "skip" | "abort"): Promise<SafePasteReport> {
    return this.call("safe_paste_control", { id, action });
  }

  sftpCopy(id: string, local: string, remote: string, upload: boolean): Promise<string> {
    return this.call("sftp_copy", { id, local, remote, upload });
  }
  generateSshKey(path: string, passphrase: string, keyType: string): Promise<{ path: string; publicKey: string }> {
    return this.call("generate_ssh_key", { path, passphrase, keyType });
  }

  // Tools
  pingHost(host: string): Promise<PingResult> { return this.call("ping_host", { host }); }
  traceHost(host: string, sourceIp: string, port: number): Promise<TraceResult> {
    return this.call("trace_host", { host, sourceIp, port });
  }
  scanPorts(host: string, sourceIp: string, ports: string, timeoutMs: number, concurrency: number): Promise<unknown> {
    return this.call("scan_ports", { host, sourceIp, ports, timeoutMs, concurrency });
  }
  cancelNetworkTool(kind: string): Promise<null> { return this.call("cancel_network_tool", { kind }); }
  capturePrerequisites(force: boolean): Promise<CaptureReadiness> {
    return this.call("capture_prerequisites", { force });
  }
  captureNics(host: string, remember: boolean, sourceIp: string): Promise<CaptureNicChoice> {
    return this.call("capture_nics", { host, remember, sourceIp });
  }
  stopCapture(id: string): Promise<null> { return this.call("stop_capture", { id }); }
  openInWireshark(path: string): Promise<null> { return this.call("open_in_wireshark", { path }); }
  revealPath(path: string): Promise<null> { return this.call("reveal_path", { path }); }
  openLink(url: string): Promise<null> { return this.call("open_link", { url }); }

  // Recents
  forgetRecent(index: number): Promise<Settings> { return this.call("forget_recent", { index }); }
  clearRecents(): Promise<Settings> { return this.call("clear_recents"); }

  // Prompts
  answerAuth(id: string, answers: string[]): Promise<null> { return this.call("answer_auth", { id, answers }); }
  answerAgentWrite(id: string, allow: boolean): Promise<null> {
    return this.call("answer_agent_write", { id, allow });
  }

  // Saved things
  saveSessions(tree: SessionTree): Promise<null> { return this.call("save_sessions", { tree }); }
  saveSettings(settings: Settings, regenerateToken?: boolean): Promise<unknown> {
    return this.call("save_settings",
      regenerateToken === undefined ? { settings } : { settings, regenerateToken });
  }
}
