// The file transfer dialog (one file over the session's SFTP) and the SSH
// key generation dialog.
import { Bridge, errorText } from "./bridge";
import { showDialog } from "./dialogs";

export interface TransferForm { direction: string; local: string; remote: string }
export type TransferCall = { ok: true; local: string; remote: string; upload: boolean } | { ok: false; message: string };

export function readTransferForm(v: TransferForm): TransferCall {
  const local = v.local.trim();
  const remote = v.remote.trim();
  if (!local) return { ok: false, message: "Type the file's path on this computer." };
  if (!remote) return { ok: false, message: "Type the file's path on the device." };
  if (v.direction !== "upload" && v.direction !== "download") return { ok: false, message: "Pick upload or download." };
  return { ok: true, local, remote, upload: v.direction === "upload" };
}

export interface KeygenForm { path: string; keyType: string; passphrase: string; confirm: string }
export type KeygenCall = { ok: true; path: string; passphrase: string; keyType: string } | { ok: false; message: string };

export function readKeygenForm(v: KeygenForm): KeygenCall {
  // A blank path leaves the file to the program: id_ed25519 or id_ecdsa in
  // ~/.ssh, or a name of its own beside one that exists.
  const path = v.path.trim();
  if (v.passphrase !== v.confirm) return { ok: false, message: "The two passphrases differ." };
  if (v.keyType !== "ed25519" && v.keyType !== "ecdsa") return { ok: false, message: "Pick Ed25519 or ECDSA P-384." };
  return { ok: true, path, passphrase: v.passphrase, keyType: v.keyType };
}

export async function transferDialog(bridge: Bridge, id: string): Promise<string | null> {
  let call: TransferCall | null = null;
  const d = showDialog({
    title: "Copy a file over SFTP",
    className: "transfer",
    fields: [
      { name: "direction", label: "Direction", type: "select", options: [
        { value: "download", label: "Download: from the device to this computer" },
        { value: "upload", label: "Upload: from this computer to the device" }] },
      { name: "remote", label: "Path on the device", placeholder: "/tmp/running-config" },
      { name: "local", label: "Path on this computer", placeholder: "/home/me/running-config" },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Copy", value: "copy", primary: true }],
    cancel: "cancel",
    validate: (v) => {
      const r = readTransferForm(v as unknown as TransferForm);
      call = r;
      return r.ok ? null : r.message;
    },
  });
  if ((await d.result).action !== "copy" || !call || !(call as TransferCall).ok) return null;
  const c = call as TransferCall & { ok: true };
  try {
    return await bridge.sftpCopy(id, c.local, c.remote, c.upload);
  } catch (e) {
    return `The copy failed: ${errorText(e)}`;
  }
}

export async function keygenDialog(bridge: Bridge): Promise<string | null> {
  let call: KeygenCall | null = null;
  const d = showDialog({
    title: "New SSH key",
    className: "keygen",
    fields: [
      { name: "path", label: "Private key file", placeholder: "blank: ~/.ssh/id_ed25519 or id_ecdsa" },
      { name: "keyType", label: "Type", type: "select", options: [
        { value: "ed25519", label: "Ed25519" }, { value: "ecdsa", label: "ECDSA P-384" }] },
      { name: "passphrase", label: "Passphrase (empty for none)", type: "password" },
      { name: "confirm", label: "Passphrase again", type: "password" },
    ],
    actions: [{ label: "Cancel", value: "cancel" }, { label: "Generate", value: "generate", primary: true }],
    cancel: "cancel",
    validate: (v) => {
      const r = readKeygenForm(v as unknown as KeygenForm);
      call = r;
      return r.ok ? null : r.message;
    },
  });
  if ((await d.result).action !== "generate" || !call || !(call as KeygenCall).ok) return null;
  const c = call as KeygenCall & { ok: true };
  try {
    const r = await bridge.generateSshKey(c.path, c.passphrase, c.keyType);
    const shown = showDialog({
      title: "Key generated", className: "keygen-done",
      lines: [`Private key: ${r.path}`, "Public key (put it on the device):"],
      block: [r.publicKey],
      actions: [{ label: "Copy the public key", value: "copy" }, { label: "Close", value: "close", primary: true }],
      cancel: "close",
    });
    // Copy leaves the dialog open, saying whether the key is on the clipboard.
    const copy = shown.form.querySelector<HTMLButtonElement>("button[data-action=copy]");
    if (copy) {
      const again = copy.cloneNode(true) as HTMLButtonElement;
      copy.replaceWith(again);
      again.addEventListener("click", () => void bridge.clipboardWrite(r.publicKey).then(
        () => { again.textContent = "Copied"; }, () => { again.textContent = "Not copied"; }));
    }
    await shown.result;
    return `Key written to ${r.path}.`;
  } catch (e) {
    return `No key was made: ${errorText(e)}`;
  }
}
