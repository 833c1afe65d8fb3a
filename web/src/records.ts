// The records the page receives and sends, as far as the page reads them.
// Keys are the program's JSON keys.
export type Protocol = "ssh" | "telnet" | "serial";

export interface ConnectRequest {
  protocol: Protocol;
  host?: string;
  port?: number;
  username?: string;
  password?: string;
  keyPath?: string;
  serialPort?: string;
  baud?: number;
  cols?: number;
  rows?: number;
  [key: string]: unknown;
}

export interface SessionInfo {
  id: string;
  title: string;
  logPath: string;
  logEnabled: boolean;
  protocol: Protocol;
  target: string;
  host: string;
  port: number;
  notice: string;
  request: ConnectRequest;
}
export interface ConnectFailure { message: string; kind: string }
export interface ConnectOutcome { ok: boolean; session?: SessionInfo | null; failure?: ConnectFailure | null }

export interface SavedSession { id: string; name: string; request: ConnectRequest }
export interface Folder { id: string; name: string; folders: Folder[]; sessions: SavedSession[] }
export interface SessionTree { folders: Folder[]; sessions: SavedSession[] }

export type Settings = Record<string, unknown>;

export interface SerialPortInfo { name: string; detail: string; preferred: boolean }

// Packet capture: what is missing for it, and the host's adapters to capture on.
export interface ToolCheck { id: string; ok: boolean; missing: string; command: string; url: string; urlLabel: string }
export interface CaptureReadiness { checked: boolean; installed: boolean; path: string; ready: boolean; message: string;
  items: ToolCheck[] }
export interface NetworkInterface { name: string; captureDevice: string; friendly: string; ip: string; isUp: boolean;
  isLoopback: boolean; isVirtual: boolean; virtualKind: string; isDefault: boolean; status: string }
export interface CaptureNicChoice { interfaces: NetworkInterface[]; activeCount: number; needsPrompt: boolean;
  suggestedName: string; suggestedIp: string }

export interface Bootstrap {
  settings: Settings;
  sessions: SessionTree;
  interfaces?: NetworkInterface[];
  preselectedIp?: string;
  capture?: CaptureReadiness;
  serialPorts: SerialPortInfo[];
  preferredSerial: string;
  baudRates: number[];
  platform: string;
  version: string;
  configDir: string;
}

export interface ReplayChunk { b64: string; seq: number }
export interface AuthPromptItem { prompt: string; secret: boolean }

export type RuntimeEvent =
  | { type: "data"; id: string; b64: string; seq: number }
  | { type: "ended"; id: string; message: string; kind: string; userInitiated: boolean; cleanClose: boolean;
      request: ConnectRequest }
  | { type: "link"; id: string; phase: "reconnecting" | "gaveUp" | "restored"; attempt: number;
      maxAttempts: number; message: string }
  | { type: "logState"; id: string; enabled: boolean; path: string }
  | { type: "authPrompt"; id: string; title: string; prompts: AuthPromptItem[] }
  | { type: "hostKeyPrompt"; id: string; kind: "first" | "changed"; endpoint: string; keyType: string;
      sha256: string; md5: string; previous: string }
  | { type: "agentWritePrompt"; id: string; sessionId: string; host: string; vendor: string; command: string }
  | { type: "agentWriteClosed"; id: string }
  | { type: "notice"; text: string }
  | { type: "captureProgress"; id: string; path: string; packets: number; bytes: number }
  | { type: "captureSaved"; id: string; path: string; bytes: number }
  | { type: "captureProblem"; text: string; logPath: string }
  | { type: "sessionsChanged" }
  | { type: "settingsChanged" }
  | { type: "toolRow"; kind: string; text: string }
  | ({ type: "safePaste"; id: string } & Omit<SafePasteReport, "ok" | "sent" | "lines">);

export interface SafePasteReport {
  ok: boolean; status: string; total: number; applied: number; skipped: number; remaining: number; sent: number;
  line: number; text: string; reason: string; pattern: string; output: string; message: string;
}
export interface PingResult { host: string; reachable: boolean; transmitted: number; received: number;
  avgMs: number | null; summary: string }
export interface TraceResult { host: string; sourceIp: string; method: string; summary: string; savedPath: string;
  hops: { hop: number; address: string; name: string; rttsMs: (number | null)[]; timeout: boolean }[] }
