/*
 * Applies recorded metadata to one extracted entry, warning about a step that fails and going on
 * to the next. The three setters pick their call by the descriptor: a negative one means the
 * target is reached through its folder and name, so both must then be set. restore runs the steps
 * in sequence and leaves the attributes to restore_xattrs, which reads their names and values from
 * the record's pool.
 */
#include "frontend/extract/entry_restore.h"

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "frontend/platform/extended_attributes.h"
#include "frontend/report/messages.h"

namespace zarvo {

namespace {

bool set_owner(const RestoreTarget& target, uint32_t uid, uint32_t gid, int& error) {
    if (target.fd < 0) return target.folder->set_entry_owner(target.name, uid, gid, error);
    return platform::set_descriptor_owner(target.fd, uid, gid, error);
}

bool set_permissions(const RestoreTarget& target, uint32_t permissions, int& error) {
    if (target.fd < 0) return target.folder->set_entry_permissions(target.name, permissions, error);
    return platform::set_descriptor_permissions(target.fd, permissions, error);
}

bool set_time(const RestoreTarget& target, Timestamp modified, int& error) {
    if (target.fd < 0) return target.folder->set_link_time(target.name, modified, error);
    return platform::set_descriptor_time(target.fd, modified, error);
}

void warn_about(const char* path, const char* what, int error) {
    warn("%s: cannot set its %s: %s\n", printable_name(path).data(), what, std::strerror(error));
}

bool is_capability(const char* name) { return std::strcmp(name, platform::capability_attribute) == 0; }

}  // namespace

void AttributeRestorer::restore(const RestoreTarget& target, const char* path, const RestoreDetails& details,
                                uint32_t permissions) const {
    int error = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    // The order of the conditions matters: set_owner may read uid and gid only once owner_of has
    // filled them in. When owner_of returns false, the owner is left as it is, without a warning.
    if (details.recorded != nullptr && owners_.owner_of(details.owner, uid, gid) &&
        !set_owner(target, uid, gid, error)) {
        warn_about(path, "owner", error);
    }
    // Needs no record, unlike owner and time, since the caller has already worked out the
    // permissions.
    if (!target.link && !set_permissions(target, permissions, error)) warn_about(path, "permissions", error);
    if (!details.xattrs.empty()) restore_xattrs(target, path, details);
    if (details.recorded != nullptr && !set_time(target, details.recorded->modified, error)) {
        warn_about(path, "modification time", error);
    }
}

void AttributeRestorer::restore_xattrs(const RestoreTarget& target, const char* path,
                                       const RestoreDetails& details) const {
    platform::AttributeTarget where;
    where.fd = target.fd;
    where.folder = target.folder;
    where.name = target.name;
    Text left = make_text();
    // The capability last: nothing after it may clear it.
    for (int pass = 0; pass < 2; ++pass) {
        for (const ExtendedAttribute& attribute : details.xattrs) {
            const char* name = details.record->text(attribute.name);
            // Pass 0 skips the capability and pass 1 skips everything else, so each attribute is
            // handled in exactly one pass, wherever it stands in the span.
            if (is_capability(name) != (pass == 1)) continue;
            if (!policy_.restores_attribute(name)) {
                // A size of 1 or less counts as empty here and below, so the first name gets no
                // comma: a, then b, gives "a, b".
                append_text(left, left.size() > 1 ? ", " : "");
                append_text(left, printable_name(name).data());
                continue;
            }
            int error = 0;
            // A failed write is reported by itself and the loop goes on, while names the policy
            // refuses are gathered into one warning.
            if (!platform::write_attribute(where, name, details.record->text(attribute.value), attribute.value.length,
                                           error)) {
                warn("%s: cannot set its extended attribute %s: %s\n", printable_name(path).data(),
                     printable_name(name).data(), std::strerror(error));
            }
        }
    }
    if (left.size() > 1) {
        warn("%s: extended attributes not restored, only root may set them: %s\n", printable_name(path).data(),
             left.data());
    }
}

}  // namespace zarvo
