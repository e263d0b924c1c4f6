#pragma once
// Constants of the shape rotation from three angles, shared by the shape
// bounds bodies and their reference: each half angle's sine and cosine come
// from odd and even polynomials (degrees 11 and 10, constant term 1) on the
// argument folded into [-pi/2, pi/2], fitted to float precision.
namespace shape_rotation {

inline constexpr float Pi = 3.14159265358979f;
// sin x = x * (1 + c0 u + c1 u^2 + ... + c4 u^5), u = x^2.
inline constexpr float SineCoefficients[5] = {-0.1666666716337204f, 0.008333330973982811f, -0.00019840875756926835f,
                                              2.752573209363618e-06f, -2.3894612510844127e-08f};
// cos x = 1 + c0 u + ... + c4 u^5.
inline constexpr float CosineCoefficients[5] = {-0.5f, 0.04166664183139801f, -0.001388839795254171f,
                                                2.4761642634985037e-05f, -2.6073291792272357e-07f};

}  // namespace shape_rotation
