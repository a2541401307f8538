// Salted password hashes for the server's configuration: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
#pragma once

#include <string>

namespace plivek::repo_server {

std::string hash_password(const std::string& password, int iterations = 200000);
// False for a wrong password and for a hash text that is not of the form above.
bool verify_password(const std::string& password, const std::string& hash_text);

}  // namespace plivek::repo_server
