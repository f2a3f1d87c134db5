#pragma once

#include <exception>
#include <string>

// The message text of any caught failure, as every report shows it: the failure writes into a
// buffer of 600 characters that holds "Unknown error" beforehand, so a failure that writes
// nothing still says something, an empty text stays empty and a longer one is cut to 599
// characters. Failures from outside our own family give their what(), cut the same way.
std::string failureText(const std::exception& failure);
