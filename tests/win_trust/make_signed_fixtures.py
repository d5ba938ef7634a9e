#!/usr/bin/env python3
"""Signed installer fixtures for the Windows build's signature tests, made on the build host.

The Windows test programs cannot sign (the Windows build has no OpenSSL), so this script makes
them with the openssl and osslsigncode command-line tools:

  make_signed_fixtures.py PROGRAM OUT_DIR

PROGRAM is the test bootstrapper built for Windows. Every fixture is a copy of it carrying one
instruction after its image (VORPA-TEST-BOOTSTRAPPER:exit=<code>;;), which the program reads
from its own file when it runs. OUT_DIR receives:

  ca.pem                      the trusted test root (the tests' extra trust anchor)
  microsoft-exit-<code>.exe   signed by "Microsoft Corporation" under that root, for the exit
                              codes 0, 3010, 1641 and 7
  microsoft-hold.exe          the same, exit code 0, running while the record's "hold" file exists
  unsigned.exe                no signature
  changed-byte.exe            microsoft-exit-0.exe with one byte of its code changed after signing
  untrusted-root.exe          signed by "Microsoft Corporation" under a root nobody trusts
  other-signer.exe            signed by "Contoso Ltd" under the trusted root
  lowercase-signer.exe        signed by "microsoft corporation" under the trusted root
  revoked-signer.exe          signed under the trusted root by a "Microsoft Corporation" that
                              the root's CRL (root-<random>.crl) revokes
  revoked-intermediate.exe    signed by "Microsoft Corporation" under an intermediate CA that
                              that CRL revokes
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

EXIT_CODES = (0, 3010, 1641, 7)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_root(work, name, common_name):
    """A self-signed root; returns its key and certificate (its whole chain)."""
    key, cert, conf = (os.path.join(work, f"{name}.{ext}") for ext in ("key", "pem", "cnf"))
    write(conf, "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=" + common_name + "\n"
          "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
          "subjectKeyIdentifier=hash\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
        "-days", "3650", "-sha256", "-config", conf, "-extensions", "ext")
    return key, cert


def make_cert(work, name, common_name, issuer_key, issuer_chain, ca=False, crl_url=None):
    """A certificate issued by the issuer; returns its key and its chain file (it, then the
    issuer's chain)."""
    key, csr, cert, conf, chain = (os.path.join(work, f"{name}.{ext}") for ext in ("key", "csr", "pem", "cnf", "chain.pem"))
    if ca:
        usage = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
    else:
        usage = "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
    if crl_url:
        usage += "crlDistributionPoints=URI:" + crl_url + "\n"
    write(conf, "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=" + common_name + "\n[ext]\n" + usage +
          "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
    run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-config", conf)
    # The issuer's own certificate is the first of its chain file.
    run("openssl", "x509", "-req", "-in", csr, "-CA", issuer_chain, "-CAkey", issuer_key, "-CAcreateserial",
        "-out", cert, "-sha256", "-days", "3650", "-extfile", conf, "-extensions", "ext")
    with open(chain, "wb") as out:
        for part in (cert, issuer_chain):
            with open(part, "rb") as f:
                out.write(f.read())
    return key, chain


def make_crl(work, issuer_key, issuer_chain, revoked, out):
    """The issuer's CRL (DER) listing the revoked certificates."""
    conf = os.path.join(work, "crl.cnf")
    write(conf, "[ca]\ndefault_ca=c\n[c]\ndatabase=" + os.path.join(work, "index.txt") + "\n"
          "crlnumber=" + os.path.join(work, "crlnumber") + "\ndefault_md=sha256\ndefault_crl_days=3650\n")
    write(os.path.join(work, "index.txt"), "")
    write(os.path.join(work, "crlnumber"), "01\n")
    for cert in revoked:
        run("openssl", "ca", "-config", conf, "-keyfile", issuer_key, "-cert", issuer_chain, "-revoke", cert)
    pem = os.path.join(work, "crl.pem")
    run("openssl", "ca", "-config", conf, "-keyfile", issuer_key, "-cert", issuer_chain, "-gencrl", "-out", pem)
    run("openssl", "crl", "-in", pem, "-outform", "DER", "-out", out)


def with_instruction(program, path, instruction):
    with open(program, "rb") as f:
        image = f.read()
    with open(path, "wb") as f:
        f.write(image + b"VORPA-TEST-BOOTSTRAPPER:" + instruction.encode() + b";;")


def sign(unsigned, signed, identity):
    key, chain = identity
    run("osslsigncode", "sign", "-certs", chain, "-key", key, "-h", "sha256", "-n", "Test installer",
        "-in", unsigned, "-out", signed)


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        root = make_root(work, "root", "Vorpa Test Code Signing Root")
        stranger = make_root(work, "stranger", "Vorpa Untrusted Root")
        microsoft = make_cert(work, "microsoft", "Microsoft Corporation", *root)
        contoso = make_cert(work, "contoso", "Contoso Ltd", *root)
        lowercase = make_cert(work, "lowercase", "microsoft corporation", *root)
        untrusted = make_cert(work, "untrusted", "Microsoft Corporation", *stranger)
        # Revocation: the root's CRL lies in the output folder, named by a file URL through
        # Wine's drive Z:, which is the host's root. It revokes a signer, and an intermediate CA
        # whose own signer is not revoked (so only a check of the whole chain finds it). Its name
        # is new with every root: the system caches what it fetched by the address.
        crl = os.path.join(os.path.abspath(out_dir), "root-" + os.urandom(8).hex() + ".crl")
        crl_url = "file:///Z:" + crl
        revoked = make_cert(work, "revoked", "Microsoft Corporation", *root, crl_url=crl_url)
        revoked_ca = make_cert(work, "revoked-ca", "Vorpa Revoked CA", *root, ca=True, crl_url=crl_url)
        under_revoked_ca = make_cert(work, "under-revoked-ca", "Microsoft Corporation", *revoked_ca)
        make_crl(work, *root, [os.path.join(work, "revoked.pem"), os.path.join(work, "revoked-ca.pem")], crl)
        shutil.copyfile(root[1], os.path.join(out_dir, "ca.pem"))

        plain = os.path.join(work, "plain-0.exe")
        for code in EXIT_CODES:
            unsigned = os.path.join(work, f"plain-{code}.exe")
            with_instruction(program, unsigned, f"exit={code}")
            sign(unsigned, os.path.join(out_dir, f"microsoft-exit-{code}.exe"), microsoft)
        held = os.path.join(work, "held.exe")
        with_instruction(program, held, "exit=0;hold=1")
        sign(held, os.path.join(out_dir, "microsoft-hold.exe"), microsoft)
        shutil.copyfile(plain, os.path.join(out_dir, "unsigned.exe"))
        sign(plain, os.path.join(out_dir, "untrusted-root.exe"), untrusted)
        sign(plain, os.path.join(out_dir, "other-signer.exe"), contoso)
        sign(plain, os.path.join(out_dir, "lowercase-signer.exe"), lowercase)
        sign(plain, os.path.join(out_dir, "revoked-signer.exe"), revoked)
        sign(plain, os.path.join(out_dir, "revoked-intermediate.exe"), under_revoked_ca)

        # One byte of the program's code (inside its first section) changed after signing.
        with open(os.path.join(out_dir, "microsoft-exit-0.exe"), "rb") as f:
            image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        optional_size = struct.unpack_from("<H", image, pe + 20)[0]
        first_section = pe + 24 + optional_size
        raw_offset = struct.unpack_from("<I", image, first_section + 20)[0]
        image[raw_offset + 0x10] ^= 0x01
        with open(os.path.join(out_dir, "changed-byte.exe"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
