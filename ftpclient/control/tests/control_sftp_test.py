#!/usr/bin/python3
"""Starts sshd on 127.0.0.1 for the client control's secure-shell cases and
runs them (a GoogleTest binary) with the servers' details in the environment.

Two servers share one throw-away account: one takes passwords and keys, the
other keys only, so a case that logs in there proves the key was used.

Usage: control_sftp_test.py CASES_BINARY
Exits 77 (skipped) when sshd cannot be started here (not root, no sshd).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "ssh", "tests"))
import sshd_peers_test as peers  # noqa: E402


def md5_fingerprints(keys):
    """'type md5;...' of the host keys, as ssh-keygen prints them."""
    out = []
    for path in keys:
        kind = open(path + ".pub").read().split()[0]
        line = subprocess.run(["ssh-keygen", "-l", "-E", "md5", "-f", path + ".pub"],
                              capture_output=True, text=True, check=True).stdout
        digest = line.split()[1]
        assert digest.startswith("MD5:"), line
        out.append("%s %s" % (kind, digest[4:]))
    return ";".join(out)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0 or not os.path.exists(peers.SSHD):
        print("sshd needs root and /usr/sbin/sshd: skipped")
        return 77
    env = peers.Env()
    try:
        port, _ = env.start("control", {})
        key_port, _ = env.start("control-keys", {"PasswordAuthentication": "no"})
        with open(os.path.join(env.home, "hello.txt"), "wb") as f:
            f.write(os.urandom(200000))
        os.chmod(os.path.join(env.home, "hello.txt"), 0o644)
        child = dict(os.environ)
        # The client's default known-hosts file lives under HOME: a home of
        # the run's own keeps the user's file out of it.
        child["HOME"] = os.path.join(env.dir, "client-home")
        os.makedirs(os.path.join(child["HOME"], ".ssh"), exist_ok=True)
        child.update({
            "QUILL_SSHD_PORT": str(port),
            "QUILL_SSHD_KEY_PORT": str(key_port),
            "QUILL_SSHD_USER": env.user,
            "QUILL_SSHD_PASSWORD": env.password,
            "QUILL_SSHD_HOME": env.home,
            "QUILL_SSHD_HOST_MD5": md5_fingerprints(env.keys),
            "QUILL_SSH_KEY": env.user_keys["ed25519"],
            "QUILL_SSH_RSA_KEY": env.user_keys["rsa"],
            "QUILL_SSH_LOCKED_KEY": env.user_keys["ed25519-locked"],
            "QUILL_SSH_LOCKED_PEM_KEY": env.user_keys["rsa-pem-locked"],
            "QUILL_SSH_PASSPHRASE": peers.KEY_PASSPHRASE,
            "QUILL_SSH_SCRATCH": env.dir,
        })
        child.pop("SSH_AUTH_SOCK", None)
        return subprocess.run([sys.argv[1]], env=child, timeout=600).returncode
    finally:
        env.close()


if __name__ == "__main__":
    sys.exit(main())
