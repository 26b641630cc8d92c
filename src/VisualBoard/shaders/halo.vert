// The halo's sheath: hands the fragment stage its normal and the direction
// to the eye, both in world space.
VARYING vec3 haloNormal;
VARYING vec3 haloView;

void MAIN()
{
    vec4 world = MODEL_MATRIX * vec4(VERTEX, 1.0);
    haloNormal = NORMAL_MATRIX * NORMAL;
    haloView = CAMERA_POSITION - world.xyz;
    POSITION = MODELVIEWPROJECTION_MATRIX * vec4(VERTEX, 1.0);
}
