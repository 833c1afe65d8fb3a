// The quick-connect box's grammar: telnet://host[:port], ssh://[user@]host[:port],
// [user@]host[:port] (SSH) and a serial device path.
import type { ConnectRequest } from "./records";

export type QuickResult = { ok: true; request: ConnectRequest } | { ok: false; message: string };

const fail = (message: string): QuickResult => ({ ok: false, message });

// host, [v6]:port, host:port; returns null when the port is not a number
// from 1 to 65535.
function splitHostPort(text: string, fallback: number): { host: string; port: number } | null {
  let host = text;
  let port = fallback;
  const v6 = /^\[([^\]]+)\](?::(\d+))?$/.exec(text);
  if (v6) {
    host = v6[1];
    if (v6[2] !== undefined) port = Number(v6[2]);
  } else {
    const colon = text.lastIndexOf(":");
    // More than one colon without brackets is a bare IPv6 address.
    if (colon >= 0 && text.indexOf(":") === colon) {
      host = text.slice(0, colon);
      const p = text.slice(colon + 1);
      if (!/^\d+$/.test(p)) return null;
      port = Number(p);
    }
  }
  if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { host, port };
}

const HOST_CHARS = /^[A-Za-z0-9._:%-]+$/;

export function parseQuick(raw: string, serialBaud = 9600): QuickResult {
  const text = raw.trim();
  if (!text) return fail("Type an address first, for example admin@10.0.0.1 or telnet://10.0.0.1:23.");
  if (text.startsWith("/dev/") || /^COM\d+$/i.test(text)) {
    return { ok: true, request: { protocol: "serial", serialPort: text, baud: serialBaud } };
  }
  let protocol: "ssh" | "telnet" = "ssh";
  let rest = text;
  const scheme = /^([a-z]+):\/\/(.*)$/i.exec(text);
  if (scheme) {
    const name = scheme[1].toLowerCase();
    if (name !== "ssh" && name !== "telnet") return fail(`Unknown address type "${scheme[1]}": use ssh:// or telnet://.`);
    protocol = name;
    rest = scheme[2].replace(/\/+$/, "");
  }
  let username = "";
  const at = rest.lastIndexOf("@");
  if (at >= 0) {
    if (protocol === "telnet") return fail("A telnet:// address takes no user name; the device asks for it.");
    username = rest.slice(0, at);
    rest = rest.slice(at + 1);
    if (!username) return fail("The user name before @ is empty.");
  }
  const hp = splitHostPort(rest, protocol === "ssh" ? 22 : 23);
  if (!hp) return fail("The port must be a number from 1 to 65535.");
  if (!hp.host || !HOST_CHARS.test(hp.host)) return fail(`"${rest}" is not a host name or address.`);
  const request: ConnectRequest = { protocol, host: hp.host, port: hp.port };
  if (username) request.username = username;
  return { ok: true, request };
}
