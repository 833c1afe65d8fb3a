// The connect form: SSH, Telnet or a serial line, and a packet capture
// beside the session; what it returns is the request for `connect`, and a
// name when the profile is to be saved too.
import { nicLabel } from "./capture";
import { showDialog } from "./dialogs";
import type { Bootstrap, CaptureNicChoice, ConnectRequest, Protocol } from "./records";

// `connect` is false when an edited profile was only saved.
export interface FormResult { request: ConnectRequest; saveAs: string; connect?: boolean }
export type NicLookup = (host: string, remember: boolean, sourceIp: string) => Promise<CaptureNicChoice>;

const CAPTURE = ["captureUnfiltered", "captureDevice", "rememberCaptureNic"];
// The keys this form decides; an edited profile keeps every other one.
const FORM_KEYS = ["protocol", "host", "port", "username", "password", "keyPath", "serialPort", "baud", "startCapture",
  ...CAPTURE];

export function mergeForm(initial: ConnectRequest | undefined, request: ConnectRequest): ConnectRequest {
  const kept: Record<string, unknown> = { ...(initial ?? {}) };
  for (const k of FORM_KEYS) delete kept[k];
  return { ...kept, ...request } as ConnectRequest;
}

const SHOWN: Record<Protocol, string[]> = {
  ssh: ["host", "port", "username", "password", "keyPath"],
  // The user and password sign in when the device asks for them.
  telnet: ["host", "port", "username", "password"],
  serial: ["serialPort", "baud"],
};

function applyProtocol(form: HTMLFormElement) {
  const protocol = (form.elements.namedItem("protocol") as HTMLSelectElement).value as Protocol;
  for (const name of ["host", "port", "username", "password", "keyPath", "serialPort", "baud"]) {
    const el = form.elements.namedItem(name) as HTMLElement | null;
    const label = el?.closest("label") as HTMLElement | null;
    if (label) label.hidden = !SHOWN[protocol].includes(name);
  }
  const capture = form.elements.namedItem("startCapture") as HTMLInputElement | null;
  const label = (name: string) => (form.elements.namedItem(name) as HTMLElement | null)?.closest("label") as HTMLElement | null;
  const startLabel = label("startCapture");
  if (startLabel) startLabel.hidden = protocol === "serial";
  for (const name of CAPTURE) {
    const l = label(name);
    if (l) l.hidden = protocol === "serial" || !capture?.checked;
  }
  const port = form.elements.namedItem("port") as HTMLInputElement;
  if (port.dataset.auto !== "no") port.value = protocol === "telnet" ? "23" : "22";
}

// The capture adapter list, filled from the program's choice for the host;
// the automatic entry names the adapter the program would take, or says
// that the connect will ask.
function fillNics(select: HTMLSelectElement, choice: CaptureNicChoice) {
  const keep = select.value;
  const auto = document.createElement("option");
  auto.value = "";
  auto.textContent = choice.needsPrompt ? "Ask when connecting"
    : choice.suggestedName ? `Automatic (${choice.suggestedName})` : "Automatic";
  select.replaceChildren(auto, ...choice.interfaces.map((i) => {
    const o = document.createElement("option");
    o.value = i.name;
    o.textContent = nicLabel(i);
    return o;
  }));
  // An adapter that has gone leaves the choice to the program.
  select.value = choice.interfaces.some((i) => i.name === keep) ? keep : "";
}

export function readForm(values: Record<string, string>): FormResult | string {
  const protocol = values.protocol as Protocol;
  if (protocol === "serial") {
    const serialPort = (values.serialPort ?? "").trim();
    if (!serialPort) return "Choose a serial port or type its device path.";
    const request: ConnectRequest = { protocol, serialPort, baud: Number(values.baud) || 9600 };
    // A serial line has no packets to capture.
    if (values.startCapture !== undefined) request.startCapture = false;
    return { request, saveAs: values.saveAs.trim() };
  }
  const host = values.host.trim();
  if (!host) return "Type the device's host name or address.";
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return "The port must be a number from 1 to 65535.";
  const request: ConnectRequest = { protocol, host, port };
  if (values.username?.trim()) request.username = values.username.trim();
  if (values.password) request.password = values.password;
  if (protocol === "ssh" && values.keyPath?.trim()) request.keyPath = values.keyPath.trim();
  if (values.startCapture !== undefined) {
    request.startCapture = values.startCapture === "yes";
    request.captureUnfiltered = values.captureUnfiltered === "yes";
    request.captureDevice = values.captureDevice ?? "";
    request.rememberCaptureNic = values.rememberCaptureNic === "yes";
  }
  return { request, saveAs: values.saveAs.trim() };
}

export async function connectForm(boot: Bootstrap, initial?: ConnectRequest, name = "",
                                  nics?: NicLookup): Promise<FormResult | null> {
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
      { name: "keyPath", label: "Key file", value: String(r0.keyPath ?? ""), placeholder: "~/.ssh/id_ed25519 (optional)" },
      // Typed, or picked from the ports the program found.
      { name: "serialPort", label: "Serial port", value: r0.serialPort ?? (boot.preferredSerial || ports[0]?.name || ""),
        placeholder: "/dev/ttyUSB0" },
      { name: "baud", label: "Baud", type: "select", value: String(r0.baud ?? 9600),
        options: bauds.map((b) => ({ value: String(b), label: String(b) })) },
      { name: "saveAs", label: "Save as (optional)", value: name, placeholder: "name in the session tree" },
      { name: "startCapture", label: "Capture packets", type: "checkbox", value: r0.startCapture ? "yes" : "" },
      { name: "captureUnfiltered", label: "All traffic with the host", type: "checkbox",
        value: r0.captureUnfiltered ? "yes" : "" },
      { name: "captureDevice", label: "Capture adapter", type: "select", value: String(r0.captureDevice ?? ""),
        options: [{ value: "", label: "Automatic" },
          ...(r0.captureDevice ? [{ value: String(r0.captureDevice), label: String(r0.captureDevice) }] : [])] },
      { name: "rememberCaptureNic", label: "Remember the adapter", type: "checkbox",
        value: r0.rememberCaptureNic ? "yes" : "" },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, ...(initial ? [{ label: "Save", value: "save" }] : []),
      { label: initial ? "Save and connect" : "Connect", value: "ok", primary: true }],
    cancel: "cancel",
    onChange: (form) => { applyProtocol(form); void lookNics(); },
    validate: (values) => { const out = readForm(values); return typeof out === "string" ? out : null; },
  });
  const field = <T extends HTMLElement>(n: string) => d.form.elements.namedItem(n) as unknown as T;
  const list = document.createElement("datalist");
  list.id = `serial-ports-${Date.now()}`;
  for (const p of ports) {
    const o = document.createElement("option");
    o.value = p.name;
    if (p.detail) o.label = `${p.name} — ${p.detail}`;
    list.appendChild(o);
  }
  d.form.appendChild(list);
  field<HTMLInputElement>("serialPort").setAttribute("list", list.id);
  // The adapters are asked for once capture is on, and again when the host changes.
  let looked: string | null = null;
  async function lookNics() {
    const host = field<HTMLInputElement>("host").value.trim();
    if (!nics || !field<HTMLInputElement>("startCapture").checked || field<HTMLSelectElement>("protocol").value === "serial"
        || host === looked) return;
    looked = host;
    try {
      const choice = await nics(host, field<HTMLInputElement>("rememberCaptureNic").checked, String(r0.sourceIp ?? ""));
      if (looked === host) fillNics(field<HTMLSelectElement>("captureDevice"), choice);
    } catch {
      looked = null;  // asked again on the next change
    }
  }
  void lookNics();
  const port = d.form.elements.namedItem("port") as HTMLInputElement;
  if (initial) port.dataset.auto = "no";
  port.addEventListener("input", () => { port.dataset.auto = "no"; });
  applyProtocol(d.form);
  const r = await d.result;
  if (r.action !== "ok" && r.action !== "save") return null;
  const out = readForm(r.values);
  return typeof out === "string" ? null
    : { request: mergeForm(initial, out.request), saveAs: out.saveAs, connect: r.action === "ok" };
}
