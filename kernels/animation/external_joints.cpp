// The host callback that BlendPoseWithExternalJoints reads external joints
// through: a replaceable provider, so the host (or a test) supplies the
// transforms without the kernels depending on the host's libraries.
#include "kernels/animation/pose_operations.h"

namespace {

const Transform* IdentityJoint(void*, int32_t, int32_t) {
  alignas(16) static const Transform identity = {{0, 0, 0, 1}, {0, 0, 0, 0}, {1, 1, 1, 0}};
  return &identity;
}

ExternalJointTransformProvider CurrentProvider = IdentityJoint;

}  // namespace

void SetExternalJointTransformProvider(ExternalJointTransformProvider Provider) {
  CurrentProvider = Provider ? Provider : IdentityJoint;
}

const Transform* GetExternalJointTransform(void* Context, int32_t SourceIndex, int32_t JointIndex) {
  return CurrentProvider(Context, SourceIndex, JointIndex);
}
