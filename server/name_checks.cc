/*
 * Checks the repository name and then, where asked, the digest, putting a 400 in the exchange for
 * the first that fails; a bad name thus hides a bad digest.
 */
#include "name_checks.h"

#include "errors.h"
#include "grammar.h"
#include "store.h"

namespace quendral::server {

bool checked_name(exchange& ex) {
  if (name_valid(ex.where.name)) return true;
  ex.answer = error_reply(400, error_code::name_invalid, "invalid repository name: " + ex.where.name);
  return false;
}

bool checked_name_and_digest(exchange& ex) {
  if (!checked_name(ex)) return false;
  if (store::digest_valid(ex.where.reference)) return true;
  ex.answer = error_reply(400, error_code::digest_invalid,
                          "unsupported or malformed digest: " + ex.where.reference);
  return false;
}

}  // namespace quendral::server
