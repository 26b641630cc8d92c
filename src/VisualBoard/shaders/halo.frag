// Dark and dense where the sheath faces the eye, fading to nothing at its
// silhouette, so a tube reads against anything behind it.
VARYING vec3 haloNormal;
VARYING vec3 haloView;

void MAIN()
{
    float facing = abs(dot(normalize(haloNormal), normalize(haloView)));
    float alpha = 0.42 * facing * facing * facing;
    FRAGCOLOR = vec4(vec3(0.01, 0.02, 0.06) * alpha, alpha);
}
