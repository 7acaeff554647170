"""The tools the scenarios need, and the kernel and initramfs they boot:
fetched and packed once."""

import glob
import lzma
import os
import re
import shutil
import subprocess
import tempfile


QEMU = "qemu-system-x86_64"
BUSYBOX = "/bin/busybox"
# Debian's generic kernel: 8250 (also on PCI) and devtmpfs built in, the
# USB host, the FTDI driver, the dummy USB controller, the serial gadget and
# cdc-acm as modules. (The cloud kernel has no USB.)
KERNEL_PACKAGE = "linux-image-amd64"
USB_MODULES = ("usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio")
# The guest as its own USB host and device: the gadget's side is ttyGS0, the
# host's ttyACM0. g_serial asks for its function (usb_f_acm) by name, which
# needs no file but the module loaded first: the order here is kept.
ACM_MODULES = ("dummy_hcd", "usb_f_acm", "g_serial", "cdc-acm")
ACM_DEPENDS = ("udc-core", "configfs", "libcomposite", "u_serial")
# Each set's load order, in the modules' directory.
MODULE_SETS = {"order": USB_MODULES, "acm.order": ACM_MODULES}
BOOT_LIMIT_S = 240  # one boot, its scenario and the power-off


def tools_missing():
    missing = [t for t in (QEMU, "cpio", "gzip", "strip") if shutil.which(t) is None]
    if not os.access(BUSYBOX, os.X_OK):
        missing.append(BUSYBOX + " (busybox-static)")
    return missing


def kernel_package():
    """The versioned package that Debian's generic kernel stands for now."""
    depends = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], capture_output=True, text=True)
    names = re.findall(r"Depends:\s+(linux-image-\S+)", depends.stdout)
    return names[0] if names else None


def module_depends(path):
    """The modules a .ko needs first, from its .modinfo section."""
    with open(path, "rb") as f:
        m = re.search(rb"(?:^|\0)depends=([^\0]*)\0", f.read())
    return [name.decode() for name in m.group(1).split(b",") if name] if m else []


def load_order(paths, roots):
    """The modules roots (in their order) and what they depend on, each after
    the ones it depends on (the package ships no modules.dep)."""
    by_name = {os.path.basename(p)[:-3]: p for p in paths}
    order = []

    def visit(name, seen=()):
        if name in order:
            return
        if name not in by_name or name in seen:
            raise SystemExit(f"vm: module {name} missing from the kernel package, or in a cycle")
        for dep in module_depends(by_name[name]):
            visit(dep.replace("_", "-") if dep.replace("_", "-") in by_name else dep, seen + (name,))
        order.append(name)

    for name in roots:
        visit(name)
    return order


def unpack_kernel(image, target):
    """The ELF kernel inside a compressed image: booted directly (the kernel
    has a PVH entry), it skips a decompression of seconds at every boot."""
    with open(image, "rb") as f:
        data = f.read()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise SystemExit("vm: no XZ stream in " + image)
    elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
    if not elf.startswith(b"\x7fELF"):
        raise SystemExit("vm: the kernel image holds no ELF kernel")
    with open(target + ".part", "wb") as f:
        f.write(elf)
    os.replace(target + ".part", target)


def fetch_kernel(directory):
    """The kernel and the USB modules of Debian's generic kernel, taken out
    of its package (downloaded, not installed), once. Returns the kernel's
    path and the modules' directory (with each set's load order in the file
    MODULE_SETS names)."""
    kernel = os.path.join(directory, "vmlinux")
    modules = os.path.join(directory, "modules")
    if os.path.exists(kernel) and all(os.path.exists(os.path.join(modules, f)) for f in MODULE_SETS):
        return kernel, modules
    work = tempfile.mkdtemp(prefix="kernel.", dir=directory)
    os.chmod(work, 0o755)  # apt-get downloads as its own user
    try:
        package = kernel_package()
        if package is None or subprocess.run(["apt-get", "download", package], cwd=work,
                                             stdout=subprocess.DEVNULL).returncode != 0:
            # No lists yet, or lists older than the archive.
            subprocess.run(["apt-get", "update"], stdout=subprocess.DEVNULL, check=True)
            package = kernel_package()
            if package is None:
                raise SystemExit(f"vm: apt knows no {KERNEL_PACKAGE}")
            subprocess.run(["apt-get", "download", package], cwd=work, check=True, stdout=subprocess.DEVNULL)
        (deb,) = glob.glob(os.path.join(work, "*.deb"))
        root = os.path.join(work, "root")
        os.makedirs(root)
        # Only the kernel and the modules: a tenth of the package.
        tar = subprocess.Popen(["tar", "-x", "-C", root, "--wildcards", "./boot/vmlinuz-*",
                                *(f"*/{m}.ko" for m in USB_MODULES + ACM_MODULES + ACM_DEPENDS)],
                               stdin=subprocess.PIPE)
        subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], stdout=tar.stdin, check=True)
        tar.stdin.close()
        if tar.wait() != 0:
            raise SystemExit("vm: the kernel package lacks the kernel or a USB module (see tar's message)")
        (image,) = glob.glob(os.path.join(root, "boot", "vmlinuz-*"))
        kos = glob.glob(os.path.join(root, "lib", "modules", "*", "kernel", "**", "*.ko"), recursive=True)
        shutil.rmtree(modules, ignore_errors=True)
        os.makedirs(modules)
        for ko in kos:
            shutil.copy(ko, modules)
        unpack_kernel(image, kernel)
        for name, roots in MODULE_SETS.items():
            order = load_order(glob.glob(os.path.join(modules, "*.ko")), roots)
            with open(os.path.join(modules, name), "w") as f:
                f.write("\n".join(order) + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return kernel, modules


def pack_cpio(root, target):
    """root as a gzipped newc archive at target (written whole, then renamed)."""
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
    partial = target + ".part"
    with open(partial, "wb") as out:
        cpio = subprocess.Popen(["cpio", "-o", "-H", "newc", "--quiet", "-R", "0:0"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-1"], stdin=cpio.stdout, stdout=out)
        cpio.stdout.close()
        cpio.stdin.write(names)
        cpio.stdin.close()
        if cpio.wait() != 0 or gzip.wait() != 0:
            raise SystemExit("vm: cpio failed")
    os.replace(partial, target)


def prepare(args):
    os.makedirs(args.dir, exist_ok=True)
    _, modules = fetch_kernel(args.dir)
    root = tempfile.mkdtemp(prefix="base.", dir=args.dir)
    try:
        for d in ("bin", "dev", "proc", "sys", "tmp", "opt/vendrix"):
            os.makedirs(os.path.join(root, d))
        shutil.copytree(modules, os.path.join(root, "lib", "modules"))
        shutil.copy(BUSYBOX, os.path.join(root, "bin", "busybox"))
        shutil.copy(args.init, os.path.join(root, "init"))
        os.chmod(os.path.join(root, "init"), 0o755)
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vendrix/vendrix"), args.vendrix], check=True)
        os.symlink("vendrix", os.path.join(root, "opt/vendrix/vendrix-send"))
        subprocess.run(["strip", "-o", os.path.join(root, "opt/vm_guest_tests"), args.guest_tests],
                       check=True)
        subprocess.run(["strip", "-o", os.path.join(root, "opt/collector-sim"), args.guest_collector_sim],
                       check=True)
        pack_cpio(root, os.path.join(args.dir, "base.cpio.gz"))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("vm: kernel and initramfs ready in " + args.dir)
    return 0
