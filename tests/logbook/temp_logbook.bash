# Sourced by the logbook's end-to-end scripts: a temporary HOME and program
# data folder with the fixture airport database, removed on exit. Sets work,
# HOME, OMBRIX_PROGRAM_DATA, root (the user folder) and db_dir; the caller
# defines fail().
temp_logbook_home() {
  local fixtures="$1"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export HOME="$work/home" OMBRIX_PROGRAM_DATA="$work/programdata"
  root="$HOME/Documents/Ombrix/Ombrix_Nimbulon"
  db_dir="$OMBRIX_PROGRAM_DATA/Ombrix/Ombrix_Nimbulon/Database"
  mkdir -p "$root" "$db_dir"
  sqlite3 "$db_dir/Ombrix.db" < "$fixtures/db/airports.sql" || fail "cannot build the database"
}
