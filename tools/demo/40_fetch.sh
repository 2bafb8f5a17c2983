# Sourced by demo_steps.sh: the fetch, against throwaway sshd and vsftpd on the sandbox's own loopback.
peers="$here/../tests/support/peers.sh"
fetch_work=$(mktemp -d /tmp/demo_fetch.XXXXXX)
chmod 0755 "$fetch_work"  # the servers serve j.doe's home below it as j.doe
fetch_home="$fetch_work/peers/home/j.doe"

step "fcadmin fetch: start sshd and vsftpd on 127.0.0.1 and ::1 (user j.doe)"
# A failing step ends the demo (set -e): the servers must not outlive it.
trap '"$peers" stop "$fetch_work/peers"' EXIT
"$peers" start "$fetch_work/peers"
printf 'zoning: configuration kept on the server\n' >"$fetch_home/zoning.cfg"
chmod 0644 "$fetch_home/zoning.cfg"

step "fcadmin fetch over scp: the public-key log-in is tried first and succeeds"
echo "\$ fcadmin fetch scp://j.doe@127.0.0.1$fetch_home/zoning.cfg $fetch_work/by-scp.cfg"
"$tool" fetch "scp://j.doe@127.0.0.1$fetch_home/zoning.cfg" "$fetch_work/by-scp.cfg"
echo "exit status $?; by-scp.cfg reads: $(cat "$fetch_work/by-scp.cfg")"
echo "from the client's output in the transfer error log:"
grep -E '^Authenticated to' /var/log/fcadmin_transfer.log

step "fcadmin fetch over ftp: wget with the credentials percent-encoded, server on [::1]"
echo "\$ fcadmin fetch 'ftp://j.doe:p%40ss%3Aw0rd@[::1]/zoning.cfg' $fetch_work/by-ftp.cfg"
"$tool" fetch 'ftp://j.doe:p%40ss%3Aw0rd@[::1]/zoning.cfg' "$fetch_work/by-ftp.cfg"
echo "exit status $?; by-ftp.cfg reads: $(cat "$fetch_work/by-ftp.cfg")"
echo "the server's log:"
grep -E 'OK LOGIN|OK DOWNLOAD' "$fetch_work/peers/ftp6/vsftpd.log" | sed 's/^.*\[pid [0-9]*\] //'

step "fcadmin fetch: when both key-based log-ins fail, the password log-in needs the device's client"
echo "\$ fcadmin fetch scp://j.doe:secret@127.0.0.1/no/such.cfg $fetch_work/none.cfg"
status=0
"$tool" fetch "scp://j.doe:secret@127.0.0.1/no/such.cfg" "$fetch_work/none.cfg" || status=$?
echo "exit status $status; this host's stock OpenSSH client says:"
grep -i 'bad configuration option' /var/log/fcadmin_transfer.log

step "fcadmin fetch: stop the servers"
"$peers" stop "$fetch_work/peers"
trap - EXIT
echo "stopped"
rm -rf "$fetch_work"
