# shellcheck shell=bash
# SPDX-License-Identifier: MIT
# What the fresh-* steps share, sourced after lib.sh: a minimal Debian 12
# root, as a new user or a container has it (mmdebstrap --variant=apt: no
# sudo, no python3, no git, empty package lists), from this machine's own
# apt sources, made once a run; copies of it in which nothing has run yet;
# and a way to run a script in one, as root.
needs mmdebstrap debian-archive-keyring git python3 mount
base="$CI_TMP/fresh-base"
if [ ! -d "$base" ]; then
    archive=$(debian_archive)
    rm -rf "$base.part"
    mmdebstrap --quiet --variant=apt --mode=root bookworm "$base.part" \
        "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive bookworm main"
    # npm's settings and the certificate authorities it trusts, where this
    # machine has them, as any machine of its kind has them: without them
    # npm reaches no registry.  The local authorities join the system's
    # bundle once the root installs ca-certificates.
    for f in /etc/npmrc /usr/local/etc/npmrc /root/.npmrc "${NODE_EXTRA_CA_CERTS:-}" \
        /usr/local/share/ca-certificates/*.crt; do
        if [ -n "$f" ] && [ -f "$f" ]; then
            mkdir -p "$base.part$(dirname "$f")"
            cp "$f" "$base.part$f"
        fi
    done
    mv "$base.part" "$base"
fi
mounted=()
unmount() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
    mounted=()
}
at_exit unmount
# The system's folders mounted in $root, until the step ends (unmount).
mountroot() {
    local m
    for m in proc sys dev dev/pts dev/shm; do
        mount --bind "/$m" "$root/$m"
        mounted+=("$root/$m")
    done
    mount -t tmpfs tmpfs "$root/tmp"
    mounted+=("$root/tmp")
}
newroot() { # folder: a copy of the minimal root, in which nothing has run, as $root
    root=$1
    rm -rf "$root"
    cp -a "$base" "$root"
    mountroot
}
inroot() { # a shell script's text, run as root in $root's /root
    env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        ${NODE_EXTRA_CA_CERTS:+NODE_EXTRA_CA_CERTS="$NODE_EXTRA_CA_CERTS"} chroot "$root" \
        bash -euxo pipefail -c "cd /root; $1"
}
# A root in which the README's from-source lines ran as a user pastes
# them, sudo dropped, from the commit as the forge would serve it (the
# clone's address points at it): made once a run, for the steps that go on
# from there.  Its /root then holds the clone (tavlik), and /usr/local as
# the packages of the first line left it (local.before).
readme_root() {
    root="$CI_TMP/fresh-readme"
    if [ -f "$root/root/readme.done" ]; then
        mountroot
        return
    fi
    newroot "$root"
    git clone -q --bare . "$root/srv/tavlik.git"
    git -C "$root/srv/tavlik.git" update-ref refs/heads/main "$(git rev-parse HEAD)"
    git -C "$root/srv/tavlik.git" symbolic-ref HEAD refs/heads/main
    python3 tests/docs/readme.py lines "$root/root/readme.sh" "$root/root/install.sh" \
        "$root/root/remove.sh" /srv/tavlik.git
    cat "$root/root/readme.sh" "$root/root/install.sh" "$root/root/remove.sh"
    local start=$SECONDS
    inroot 'bash -eux readme.sh && find /usr/local | sort >/root/local.before'
    echo "the README's lines: $((SECONDS - start)) s"
    touch "$root/root/readme.done"
}
