/*
 * Defines AttachedDataBase's reflected class under the /Script/Engine package text.
 */
#include "host/objects/attached_data.h"

DEFINE_REFLECTED_CLASS(AttachedDataBase, u"/Script/Engine", 0)
