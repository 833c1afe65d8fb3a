// The connect form: SSH, Telnet or a serial line; what it returns is the
// request for `connect`, and a name when the profile is to be saved too.
import { showDialog } from "./dialogs";
import type { Bootstrap, ConnectRequest, Protocol } from "./records";

export interface FormResult { request: ConnectRequest; saveAs: string }

const SHOWN: Record<Protocol, string[]> = {
  ssh: ["host", "port", "username", "password"],
  telnet: ["host", "port"],
  serial: ["serialPort", "baud"],
};

function applyProtocol(form: HTMLFormElement) {
  const protocol = (form.elements.namedItem("protocol") as HTMLSelectElement).value as Protocol;
  for (const name of ["host", "port", "username", "password", "serialPort", "baud"]) {
    const el = form.elements.namedItem(name) as HTMLElement | null;
    const label = el?.closest("label") as HTMLElement | null;
    if (label) label.hidden = !SHOWN[protocol].includes(name);
  }
  const port = form.elements.namedItem("port") as HTMLInputElement;
  if (port.dataset.auto !== "no") port.value = protocol === "telnet" ? "23" : "22";
}

export function readForm(values: Record<string, string>): FormResult | string {
  const protocol = values.protocol as Protocol;
  if (protocol === "serial") {
    if (!values.serialPort) return "Choose a serial port.";
    return { request: { protocol, serialPort: values.serialPort, baud: Number(values.baud) || 9600 },
      saveAs: values.saveAs.trim() };
  }
  const host = values.host.trim();
  if (!host) return "Type the device's host name or address.";
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return "The port must be a number from 1 to 65535.";
  const request: ConnectRequest = { protocol, host, port };
  if (protocol === "ssh") {
    if (values.username.trim()) request.username = values.username.trim();
    if (values.password) request.password = values.password;
  }
  return { request, saveAs: values.saveAs.trim() };
}

export async function connectForm(boot: Bootstrap, initial?: ConnectRequest, name = ""): Promise<FormResult | null> {
  const ports = boot.serialPorts ?? [];
  const bauds = boot.baudRates?.length ? boot.baudRates : [9600, 115200];
  const r0 = initial ?? { protocol: "ssh" as Protocol };
  const d = showDialog({
    title: initial ? "Edit connection" : "New connection",
    className: "connect",
    fields: [
      { name: "protocol", label: "Protocol", type: "select", value: r0.protocol,
        options: [{ value: "ssh", label: "SSH" }, { value: "telnet", label: "Telnet" }, { value: "serial", label: "Serial" }] },
      { name: "host", label: "Host", value: r0.host ?? "", placeholder: "10.0.0.1 or router.example" },
      { name: "port", label: "Port", type: "number", value: String(r0.port ?? (r0.protocol === "telnet" ? 23 : 22)) },
      { name: "username", label: "User", value: r0.username ?? "" },
      { name: "password", label: "Password", type: "password", value: "" },
      { name: "serialPort", label: "Serial port", type: "select",
        value: r0.serialPort ?? (boot.preferredSerial || ports[0]?.name || ""),
        options: ports.map((p) => ({ value: p.name, label: p.detail ? `${p.name} — ${p.detail}` : p.name })) },
      { name: "baud", label: "Baud", type: "select", value: String(r0.baud ?? 9600),
        options: bauds.map((b) => ({ value: String(b), label: String(b) })) },
      { name: "saveAs", label: "Save as (optional)", value: name, placeholder: "name in the session tree" },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, { label: initial ? "Save and connect" : "Connect", value: "ok", primary: true }],
    cancel: "cancel",
    onChange: (form) => applyProtocol(form),
    validate: (values) => { const out = readForm(values); return typeof out === "string" ? out : null; },
  });
  const port = d.form.elements.namedItem("port") as HTMLInputElement;
  if (initial) port.dataset.auto = "no";
  port.addEventListener("input", () => { port.dataset.auto = "no"; });
  applyProtocol(d.form);
  const r = await d.result;
  if (r.action !== "ok") return null;
  const out = readForm(r.values);
  return typeof out === "string" ? null : out;
}
