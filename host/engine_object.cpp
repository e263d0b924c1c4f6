/*
 * Defines Engine's abstract reflected class and hands out its class object.
 */
#include "host/engine_object.h"

DEFINE_REFLECTED_CLASS(Engine, u"/Script/Engine", ClassFlagAbstract)

ReflectedClass* GetEngineBaseClass() { return Engine::StaticClass(); }
