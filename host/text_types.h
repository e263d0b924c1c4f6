#pragma once
// Text types of the registries' public interfaces.
#include <string>

using HostText = std::u16string;
