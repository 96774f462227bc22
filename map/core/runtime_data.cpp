/*
 * Fills the working folders from the packaged ones, leaving existing files alone, and tidies the
 * runtime database folder. seed_runtime_data runs the whole sequence; nearly every copy in it ends
 * in copy_file_if_missing, which writes a part file and renames it. Since an existing target is
 * kept, the order of the copies decides which source wins. The cleanup is the one step that
 * deletes the user's entries, so may_clean_runtime_database_folder must agree before it runs.
 * Failures are reported as false, zero or nullopt, and the sequence carries on past them.
 */
#include "map/core/runtime_data.h"

#include <system_error>

#include "common/text.h"

namespace vistaro::seeding {

namespace {

// Looks at the link itself rather than its target, so a dangling symbolic link counts as something
// standing there and is not replaced.
bool nothing_at(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    // not_found comes with ENOENT/ENOTDIR in `ec`; any other error means
    // the place cannot be inspected, so it is left alone.
    return st.type() == fs::file_type::not_found;
}

// Without dropping the trailing slash, "a/b/" would end in an empty component and "a/b" would not
// compare as lying within it. A bare root "/" is its own parent and stays unchanged.
fs::path normalized(const fs::path& path) {
    fs::path out = path.lexically_normal();
    if (!out.empty() && !out.has_filename()) {
        out = out.parent_path();  // "a/b/" -> "a/b"
    }
    return out;
}

bool lexically_within(const fs::path& path, const fs::path& folder) {
    const fs::path p = normalized(path);
    const fs::path f = normalized(folder);
    // An empty folder has no components, so the loop below would never run and every path would
    // count as inside.
    if (f.empty()) {
        return false;
    }
    auto pi = p.begin();
    for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
        // Whole components are compared, so "/data/maps2" is not within "/data/maps". The end test
        // must come first, because a path shorter than the folder has nothing left to dereference.
        if (pi == p.end() || *pi != *fi) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool copy_file_if_missing(const fs::path& src, const fs::path& dst) noexcept {
    try {
        std::error_code ec;
        if (src.empty() || dst.empty() || !fs::is_regular_file(src, ec) || !nothing_at(dst)) {
            return false;
        }
        if (dst.has_parent_path()) {
            fs::create_directories(dst.parent_path(), ec);
            if (ec) {
                return false;
            }
        }
        fs::path part = dst;
        part += ".part";
        // Overwriting is allowed here because a part file may be left over from a copy that was
        // cut short.
        if (!fs::copy_file(src, part, fs::copy_options::overwrite_existing, ec)) {
            fs::remove(part, ec);
            return false;
        }
        // Times and permissions are set before the rename, so the file appears under its final
        // name with both in place. A failure to set either is ignored: the content is complete and
        // the copy still counts.
        const auto when = fs::last_write_time(src, ec);
        if (!ec) {
            fs::last_write_time(part, when, ec);
        }
        const auto perms = fs::status(src, ec).permissions();
        if (!ec) {
            fs::permissions(part, perms, ec);
        }
        // Something may have appeared meanwhile; it is not overwritten.
        if (!nothing_at(dst)) {
            fs::remove(part, ec);
            return false;
        }
        // The part file lies in the same folder as the target, which lets a rename do the last
        // step instead of a second copy.
        fs::rename(part, dst, ec);
        if (ec) {
            fs::remove(part, ec);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t copy_tree_missing(const fs::path& src_dir, const fs::path& dst_dir) noexcept {
    std::size_t copied = 0;
    try {
        std::error_code ec;
        if (src_dir.empty() || !fs::is_directory(src_dir, ec)) {
            return 0;
        }
        fs::create_directories(dst_dir, ec);
        if (ec) {
            return 0;
        }
        fs::recursive_directory_iterator it(src_dir, fs::directory_options::skip_permission_denied,
                                            ec);
        if (ec) {
            return 0;
        }
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) {
                // Unreadable subfolders are skipped by the options above;
                // any other listing error ends the walk.
                break;
            }
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) {
                continue;
            }
            // For src_dir "/app/Landmarks", the file "/app/Landmarks/eu/a.kml" gives "eu/a.kml",
            // which is then joined to dst_dir.
            const fs::path relative = it->path().lexically_relative(src_dir);
            const fs::path target = dst_dir / relative;
            // Checked here although copy_file_if_missing checks it again: that function returns
            // false both for an occupied target and for a failed copy, and false ends the walk
            // below. Without this test the first existing file would stop the whole tree.
            if (!nothing_at(target)) {
                continue;
            }
            if (!copy_file_if_missing(it->path(), target)) {
                break;
            }
            ++copied;
        }
    } catch (...) {
    }
    return copied;
}

bool database_dir_has_data(const fs::path& db_dir) noexcept {
    try {
        std::error_code ec;
        return !db_dir.empty() && fs::is_directory(db_dir, ec) &&
               fs::is_regular_file(db_dir / kDatabaseFileName, ec);
    } catch (...) {
        return false;
    }
}

std::optional<fs::path> first_database_source(const std::vector<fs::path>& candidates) noexcept {
    for (const fs::path& candidate : candidates) {
        if (database_dir_has_data(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

bool copy_database_sqlite_if_missing(const fs::path& src_dir, const fs::path& dst_dir) noexcept {
    try {
        std::error_code ec;
        if (src_dir.empty() || dst_dir.empty()) {
            return false;
        }
        const fs::path src = src_dir / kDatabaseFileName;
        const fs::path dst = dst_dir / kDatabaseFileName;
        if (!fs::is_regular_file(src, ec) || fs::is_regular_file(dst, ec)) {
            return false;
        }
        fs::create_directories(dst_dir, ec);
        if (ec) {
            return false;
        }
        return copy_file_if_missing(src, dst);
    } catch (...) {
        return false;
    }
}

void cleanup_runtime_database_folder(const fs::path& db_dir) noexcept {
    try {
        std::error_code ec;
        // The database must be present before anything is removed, so a folder where seeding did
        // not succeed keeps all its contents.
        if (!fs::is_regular_file(db_dir / kDatabaseFileName, ec)) {
            return;
        }
        fs::directory_iterator it(db_dir, ec);
        if (ec) {
            return;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                return;
            }
            const std::string name = it->path().filename().string();
            // Ignoring letter case here spares any entry whose name differs from the database's in
            // case alone.
            if (nimbulon::iequals_ascii(name, kDatabaseFileName)) {
                continue;
            }
            std::error_code rm_ec;
            // A subfolder goes with everything in it. The separate error code keeps a failed
            // removal from being taken for a listing error, which would end the loop.
            fs::remove_all(it->path(), rm_ec);
        }
    } catch (...) {
    }
}

bool path_is_within(const fs::path& path, const fs::path& folder) noexcept {
    try {
        if (path.empty() || folder.empty()) {
            return false;
        }
        // The paths as written are tried first, without touching the disk. Only when they do not
        // match are links resolved, which finds a folder reached by another name.
        if (lexically_within(path, folder)) {
            return true;
        }
        std::error_code ec;
        // weakly_canonical resolves the part of the path that exists and keeps the rest, so a
        // folder not yet created can be compared too.
        const fs::path real_path = fs::weakly_canonical(fs::absolute(path), ec);
        if (ec) {
            return false;
        }
        const fs::path real_folder = fs::weakly_canonical(fs::absolute(folder), ec);
        if (ec) {
            return false;
        }
        return lexically_within(real_path, real_folder);
    } catch (...) {
        return false;
    }
}

bool make_owner_writable(const fs::path& file) noexcept {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
    return !ec;
}

SeedingPaths seeding_paths(const SeedingInputs& in) {
    SeedingPaths p;
    p.package_database_dir = in.base_dir / "Database";
    p.app_database_dir = in.app_dir / "Database";
    // Normalising removes the ".." from the text: base_dir "/opt/map" gives "/opt/Database".
    p.legacy_database_dir = normalized(in.base_dir / ".." / "Database");
    p.legacy_app_database_dir = normalized(in.app_dir / ".." / "Database");
    p.package_landmark_kml = in.base_dir / LANDMARK_KML_NAME;
    p.package_destinations_kml = in.base_dir / DESTINATIONS_KML_NAME;
    p.landmark_kml_file = in.landmarks_runtime_dir / LANDMARK_KML_NAME;
    p.destinations_kml_file = in.landmarks_runtime_dir / DESTINATIONS_KML_NAME;
    return p;
}

bool may_clean_runtime_database_folder(const SeedingInputs& in,
                                       const SeedingPaths& paths) noexcept {
    const fs::path& db = in.database_runtime_dir;
    if (db.empty()) {
        return false;
    }
    for (const fs::path* source : {&paths.package_database_dir, &paths.app_database_dir,
                                   &paths.legacy_database_dir, &paths.legacy_app_database_dir}) {
        // Equal either way round: the folder is, or holds, a source.
        if (path_is_within(db, *source) || path_is_within(*source, db)) {
            return false;
        }
    }
    // The loop covers the source folders themselves; this covers any other place below the
    // program's folders, such as a runtime folder at app_dir/data.
    return !path_is_within(db, in.app_dir) && !path_is_within(db, in.base_dir);
}

SeedingPaths seed_runtime_data(const SeedingInputs& in) {
    if (copy_file_if_missing(in.default_config_file, in.config_file)) {
        // Done only for a fresh copy, which has taken over the permissions of the packaged
        // default. An existing config.ini keeps the permissions it has.
        make_owner_writable(in.config_file);
    }
    SeedingPaths paths = seeding_paths(in);

    if (!database_dir_has_data(in.database_runtime_dir)) {
        // The first folder holding the database wins: packaged, then the program's own, then the
        // two legacy ones.
        const std::optional<fs::path> source =
            first_database_source({paths.package_database_dir, paths.app_database_dir,
                                   paths.legacy_database_dir, paths.legacy_app_database_dir});
        if (source) {
            copy_database_sqlite_if_missing(*source, in.database_runtime_dir);
        }
    }
    // Must follow the database copy, since the cleanup does nothing until the database file is in
    // place. It runs on every start, not just after a copy.
    if (may_clean_runtime_database_folder(in, paths)) {
        cleanup_runtime_database_folder(in.database_runtime_dir);
    }

    // Where both trees hold the same relative file, the one from base_dir is kept, because it is
    // copied first.
    copy_tree_missing(in.base_dir / "Landmarks", in.landmarks_runtime_dir);
    copy_tree_missing(in.app_dir / "Landmarks", in.landmarks_runtime_dir);

    // A KML file in the runtime folder is tried before the packaged one, so the user's own version
    // wins. If neither can be copied, the returned path may name a file that does not exist.
    copy_file_if_missing(in.runtime_dir / LANDMARK_KML_NAME, paths.landmark_kml_file);
    copy_file_if_missing(paths.package_landmark_kml, paths.landmark_kml_file);
    copy_file_if_missing(in.runtime_dir / DESTINATIONS_KML_NAME, paths.destinations_kml_file);
    copy_file_if_missing(paths.package_destinations_kml, paths.destinations_kml_file);
    return paths;
}

}  // namespace vistaro::seeding
