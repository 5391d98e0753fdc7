// The handlers of the protocol's endpoints. Each runs when a request's
// headers are in and the dispatcher has found the parts of its path well
// formed (router.h), and either sets the exchange's answer or sets up what
// receives the body and answers at its end.
#pragma once

#include "exchange.h"

namespace quendral::server {

void get_base(exchange& ex);

void get_blob(exchange& ex);     // GET and HEAD
void delete_blob(exchange& ex);

void post_upload(exchange& ex);
void patch_upload(exchange& ex);
void put_upload(exchange& ex);
void get_upload(exchange& ex);
void delete_upload(exchange& ex);

void get_manifest(exchange& ex);  // GET and HEAD
void put_manifest(exchange& ex);
void delete_manifest(exchange& ex);

void get_tags(exchange& ex);
void get_catalog(exchange& ex);
void get_referrers(exchange& ex);

}  // namespace quendral::server
