"""FTP servers: vsftpd with a throw-away user, and pyftpdlib."""
import os
import pwd
import re
import secrets
import shutil
import subprocess
import sys

from parts.common import PROBE_LOGIN, PYTHON, ROOT, free_port, log, read_port_line, wait_for_port


class FtpServerBase:
    name = ""
    user = ""
    password = ""
    port = 0
    home = ""
    log_path = ""
    command_pattern = None

    def site(self):
        return os.path.join(self.home, "site")

    def own(self, path):
        pass

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def commands_since(self, offset):
        """The verbs of the commands the server received since offset, in order."""
        with open(self.log_path, "rb") as f:
            f.seek(offset)
            text = f.read().decode("utf-8", "replace")
        return [m.group(1).upper() for m in self.command_pattern.finditer(text)]

    def close(self):
        pass


class Vsftpd(FtpServerBase):
    name = "vsftpd"
    command_pattern = re.compile(r'FTP command: Client "[^"]*", "([A-Za-z]+)')

    def __init__(self, work, processes, address, prefix=()):
        # one user per bench process, so two benches on one machine do not meet
        self.user = "upormivabench%d" % os.getpid()
        self.password = secrets.token_hex(12)
        self.home = os.path.join(work, "ftp-home")
        self.log_path = os.path.join(work, "vsftpd.log")
        self.created_user = False
        empty = os.path.join(work, "vsftpd-empty")
        os.makedirs(empty, mode=0o755)
        os.makedirs(self.home)
        self.make_user()
        try:
            self.start(work, processes, address, prefix, empty)
        except BaseException:
            self.close()
            raise

    def start(self, work, processes, address, prefix, empty):
        self.work = work
        self.empty = empty
        self.port = self.listen(processes, address, prefix, "vsftpd.conf", self.log_path)
        os.makedirs(self.site(), exist_ok=True)
        self.own(self.site())

    def listen_also(self, processes, address, prefix=()):
        """One more vsftpd for the same user and home, at another address (another host)."""
        tag = address.replace(".", "-")
        return self.listen(processes, address, prefix, "vsftpd-%s.conf" % tag,
                           os.path.join(self.work, "vsftpd-%s.log" % tag))

    def listen(self, processes, address, prefix, name, log_path):
        port = free_port()
        empty = self.empty
        config = os.path.join(self.work, name)
        with open(config, "w") as f:
            f.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=%s" % address,
                "listen_port=%d" % port, "background=NO",
                "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
                "local_umask=022", "chroot_local_user=YES", "allow_writeable_chroot=YES",
                "pasv_enable=YES", "pasv_address=%s" % address, "port_enable=YES",
                "pam_service_name=vsftpd", "userlist_enable=NO", "tcp_wrappers=NO",
                "seccomp_sandbox=NO", "isolate=NO", "isolate_network=NO",
                "secure_chroot_dir=%s" % empty, "ssl_enable=NO", "use_localtime=NO",
                "max_clients=0", "max_per_ip=0", "delay_failed_login=0",
                "xferlog_enable=YES", "xferlog_std_format=NO", "log_ftp_protocol=YES",
                "dual_log_enable=NO", "syslog_enable=NO", "vsftpd_log_file=%s" % log_path,
                "ftpd_banner=upormiva bench server ready.", ""]))
        os.chmod(config, 0o600)
        processes.start(list(prefix) + ["vsftpd", config], stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for_port(port, address, prefix):
            raise RuntimeError("vsftpd did not listen")
        return port

    def make_user(self):
        try:
            pwd.getpwnam(self.user)
            subprocess.run(["userdel", self.user], check=True, capture_output=True)
        except KeyError:
            pass
        subprocess.run(["useradd", "--no-create-home", "--home-dir", self.home,
                        "--shell", "/bin/sh", "--user-group", self.user],
                       check=True, capture_output=True)
        self.created_user = True
        subprocess.run(["chpasswd"], input="%s:%s\n" % (self.user, self.password), text=True,
                       check=True, capture_output=True)
        entry = pwd.getpwnam(self.user)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.own(self.home)

    def own(self, path):
        os.chown(path, self.uid, self.gid)
        for base, dirs, files in os.walk(path):
            for name in dirs + files:
                os.lchown(os.path.join(base, name), self.uid, self.gid)

    def close(self):
        if self.created_user:
            subprocess.run(["userdel", self.user], capture_output=True)
            self.created_user = False


class PyFtpd(FtpServerBase):
    name = "pyftpdlib"
    command_pattern = re.compile(r"\] <- ([A-Za-z]+)")

    def __init__(self, work, processes, address="127.0.0.1", prefix=()):
        self.user = "bench"
        self.password = secrets.token_hex(12)
        self.home = os.path.join(work, "ftp-home")
        self.log_path = os.path.join(work, "pyftpdlib.log")
        os.makedirs(self.site())
        argv = list(prefix) + [PYTHON, os.path.join(ROOT, "tests", "support", "ftp_server.py"),
                               "--root", self.home, "--user", self.user, "--password",
                               self.password, "--log", self.log_path, "--address", address]
        self.process = processes.start(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       text=True)
        self.port = read_port_line(self.process, "FTP server")


def start_vsftpd(work, processes, address, server_prefix=(), client_prefix=()):
    """vsftpd, checked with a real login; its user removed again when that fails."""
    server = Vsftpd(os.path.join(work, "vsftpd"), processes, address, server_prefix)
    try:
        probe = subprocess.run(list(client_prefix) + [PYTHON, "-c", PROBE_LOGIN, address,
                                                      str(server.port), server.user],
                               input=server.password + "\n", text=True, capture_output=True,
                               timeout=60)
        if probe.returncode != 0:
            raise RuntimeError("the bench user cannot log in")
    except BaseException:
        server.close()
        raise
    return server


def start_loopback_server(choice, work, processes):
    if choice in ("auto", "vsftpd") and os.geteuid() == 0 and shutil.which("vsftpd"):
        try:
            return start_vsftpd(work, processes, "127.0.0.1")
        except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
            log("bench: vsftpd cannot run here (%s)" % e)
        if choice == "vsftpd":
            sys.exit("bench: vsftpd was asked for and cannot run")
    elif choice == "vsftpd":
        sys.exit("bench: vsftpd needs root and the vsftpd package")
    return PyFtpd(os.path.join(work, "pyftpdlib"), processes)
