// Tangent frames per face corner for normal mapping, computed with the MikkTSpace
// algorithm so that they equal, bit for bit, the frames of the published reference
// implementation that texture bakers use. Faces of three or four corners are
// processed; the others are skipped. No global state: meshes may be processed
// concurrently on different threads.
//
// The algorithm and interface follow MikkTSpace by Morten S. Mikkelsen, whose code
// carries this notice:
//
//  Copyright (C) 2011 by Morten S. Mikkelsen
//
//  This software is provided 'as-is', without any express or implied
//  warranty.  In no event will the authors be held liable for any damages
//  arising from the use of this software.
//
//  Permission is granted to anyone to use this software for any purpose,
//  including commercial applications, and to alter it and redistribute it
//  freely, subject to the following restrictions:
//
//  1. The origin of this software must not be misrepresented; you must not
//     claim that you wrote the original software. If you use this software
//     in a product, an acknowledgment in the product documentation would be
//     appreciated but is not required.
//  2. Altered source versions must be plainly marked as such, and must not be
//     misrepresented as being the original software.
//  3. This notice may not be removed or altered from any source distribution.
//
// This is an altered, C++ rewrite of that algorithm.
#pragma once

struct SMikkTSpaceContext;

// Face and corner numbers are those the caller reports; a corner is 0..3.
struct SMikkTSpaceInterface {
    int (*m_getNumFaces)(const SMikkTSpaceContext* pContext);
    int (*m_getNumVerticesOfFace)(const SMikkTSpaceContext* pContext, int iFace);
    void (*m_getPosition)(const SMikkTSpaceContext* pContext, float fvPosOut[], int iFace, int iVert);
    // Expected to be of unit length.
    void (*m_getNormal)(const SMikkTSpaceContext* pContext, float fvNormOut[], int iFace, int iVert);
    void (*m_getTexCoord)(const SMikkTSpaceContext* pContext, float fvTexcOut[], int iFace, int iVert);
    // Either result callback may be null and is then not called. The sign is +1 where
    // the corner's frame preserves orientation in texture space, -1 otherwise; the
    // bitangent is sign * cross(normal, tangent).
    void (*m_setTSpaceBasic)(const SMikkTSpaceContext* pContext, const float fvTangent[], float fSign, int iFace,
                             int iVert);
    void (*m_setTSpace)(const SMikkTSpaceContext* pContext, const float fvTangent[], const float fvBiTangent[],
                        float fMagS, float fMagT, int bIsOrientationPreserving, int iFace, int iVert);
};

struct SMikkTSpaceContext {
    SMikkTSpaceInterface* m_pInterface;
    void* m_pUserData;  // handed back untouched through the context in every callback
};

// 1 on success: every corner of every face with three or four corners has received
// exactly one call of each result callback that is set, face by face, corner by
// corner. 0 when a callback other than the two results is missing, when there is no
// triangle or quad, or when memory runs out; no result callback has then been called.
int genTangSpaceDefault(const SMikkTSpaceContext* pContext);
// Frames of faces around a shared vertex are averaged while their projected tangents
// and bitangents lie within this many degrees; 180 averages all but exact opposites.
int genTangSpace(const SMikkTSpaceContext* pContext, float fAngularThreshold);
