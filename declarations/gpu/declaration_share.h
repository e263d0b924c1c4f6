#pragma once
// What the declarations left in the process's registries, as stable text:
// per declaration kind the number declared, and for the kinds a registry
// can be asked about, how many of them it holds as declared (a module
// registration with the declaration's own name literal, a program type in
// the declaration's storage, a setting entry that is the declared one, a
// bytecode handler in its slot and by its name, a plain name constant equal
// to the name of its text). A program that links the declarations with
// other libraries prints the same text as one that links them alone unless
// a registration of another library took a declaration's place.
#include <string>

std::string FormatDeclarationShare();
