# Sourced by scripts/test and scripts/example: when the script ends, however
# it ends, what it started and still runs is ended too. A TERM sent to the
# script alone (a CI's timeout) ends it at once, and reaches neither the
# command it waits for nor what that command started; a Ctrl-C reaches them
# all but those that ignore it (commands run in the background). Every
# program the script runs carries this run's mark in its environment, and
# those still running at the end get TERM; only the package manager runs
# without it (scripts/setup), so that an install under way finishes.
# A Ctrl-C ends the script as interrupted (by SIGINT: status 130 in a shell)
# wherever it falls, also when the command it waits for answers it with a
# status of its own (pip exits with 1, pytest with 2): once that command has
# ended, the script ends by the SIGINT instead of going on with that status.
QEL_RUN_MARK=$$.$RANDOM$RANDOM
export QEL_RUN_MARK
end_marked() {
  local marked
  # The shell's own environment lacks the mark (it was added after the shell
  # started), and grep's is given none.
  marked=$(env -u QEL_RUN_MARK grep -slzxF "QEL_RUN_MARK=$QEL_RUN_MARK" /proc/[0-9]*/environ) || true
  marked=${marked//\/proc\//}
  # shellcheck disable=SC2086  # a pid a word; none: kill fails quietly
  kill -TERM ${marked//\/environ/} 2>/dev/null || true
}
trap end_marked EXIT
trap 'trap - INT; kill -s INT $$' INT
